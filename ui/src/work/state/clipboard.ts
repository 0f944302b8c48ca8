// Putting a text on the system clipboard from anywhere in the window.
import { t } from "../../core/i18n/index";
import type { Work } from "./controller";

/** Puts a text on the clipboard; a clipboard that refuses is said in the window, a taken one clears that sentence. */
export function putOnClipboard(work: Pick<Work, "notice">, text: string): void {
  const refused = () => work.notice(t("clipboard.refused"));
  if (!navigator.clipboard) return refused();
  navigator.clipboard.writeText(text).then(() => work.notice(undefined), refused);
}
