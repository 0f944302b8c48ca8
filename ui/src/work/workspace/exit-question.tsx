// The main window's exit question: the window's own question, with the work
// this page holds that leaving would lose.
import { useAtomValue } from "jotai";
import { tCount, useT } from "../../core/i18n/index";
import { ExitQuestion as Question } from "../../ui/exit-question";
import { consoleScriptAtom, consoleUnfiledAtom, unappliedEditsAtom } from "../state/console";

/** The question the "exit-blocked" event asks, naming the unsaved script, the console's loose text and the edits not applied. */
export function ExitQuestion() {
  const t = useT();
  const script = useAtomValue(consoleScriptAtom);
  const unfiled = useAtomValue(consoleUnfiledAtom);
  const unapplied = useAtomValue(unappliedEditsAtom);
  return (
    <Question
      elsewhere="exit.elsewhere"
      held={
        <>
          {script?.dirty && <p>{t("exit.unsavedNamed", { name: script.name })}</p>}
          {unfiled && <p>{t("exit.unfiled")}</p>}
          {unapplied > 0 && <p>{tCount("exit.unapplied", unapplied)}</p>}
        </>
      }
    />
  );
}
