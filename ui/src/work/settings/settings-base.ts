// What the settings window's pages share: the translator they are drawn with, the
// platform whose keys they show, and the writer of the whole document.
import type { Settings } from "../../bindings/types";
import { useT } from "../../core/i18n/index";
import { platformOf } from "../../ui/commands";

export type Translate = ReturnType<typeof useT>;

export const platform = platformOf(typeof navigator === "undefined" ? "" : navigator.userAgent);

export type Write = (next: Settings, fields: Array<keyof Settings>) => Promise<void>;
