// The first-run page the dock shows before any connection exists: the kinds to
// start from and what the window offers.
import { tCount, useT } from "../../core/i18n/index";
import { BrandMark, Button, KindMark } from "../../ui/blocks";
import { BUILD_KINDS, firstRunKinds } from "./layout";

export interface FirstRunActions {
  make?: () => void;
  take?: () => void;
  newFile?: () => void;
  chord: (id: string) => string | undefined;
}

export function FirstRun({ actions }: { actions: FirstRunActions }) {
  const t = useT();
  const kinds = firstRunKinds(BUILD_KINDS);
  const hints: Array<[string, string]> = [
    ["palette.open", "firstRun.said.commands"],
    ["query.run", "firstRun.said.run"],
    ["history.open", "firstRun.said.history"],
  ];
  return (
    <section className="quorvantel-first-run" aria-labelledby="quorvantel-first-run-head">
      <BrandMark className="quorvantel-first-run-mark" />
      <h1 id="quorvantel-first-run-head">Quorvantel</h1>
      <p>{tCount("firstRun.lead", kinds.length)}</p>
      <ul className="quorvantel-first-run-kinds">
        {kinds.map((k) => (
          <li key={k} data-kind={k}>
            <KindMark kind={k} />
            <span>{t(`kind.${k}`)}</span>
          </li>
        ))}
      </ul>
      <div className="quorvantel-question-actions">
        {actions.make && (
          <Button look="primary" onClick={actions.make}>
            {t("firstRun.make")}
          </Button>
        )}
        {actions.take && <Button onClick={actions.take}>{t("firstRun.take")}</Button>}
        {actions.newFile && <Button onClick={actions.newFile}>{t("firstRun.newFile")}</Button>}
      </div>
      <ul className="quorvantel-first-run-hints">
        {hints.map(([id, said]) => {
          const chord = actions.chord(id);
          return chord ? <li key={id}>{t("firstRun.hint", { chord, said: t(said) })}</li> : null;
        })}
      </ul>
    </section>
  );
}
