// The settings window with its pages, the machine pages among them.
export { SettingsWindow } from "./settings-window";
