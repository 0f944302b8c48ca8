// "Import connections": another application's list, chosen in the program's
// own open dialog and read by the program; the dialog passes the path and
// which application wrote it, then shows what came across and what did not.
import { useState } from "react";
import "../../styles/transfer.css";
import { useAtomValue } from "jotai";
import type { ImportReport } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { openProjectAtom } from "../../core/state/store";
import { BusyLine, Button, Dialog, Segmented } from "../../ui/blocks";

type Source = "dataGrip" | "tablePlus";

export function ImportDialog({
  open,
  onClose,
  onImported,
}: {
  open: boolean;
  onClose: () => void;
  onImported: () => void;
}) {
  const t = useT();
  const project = useAtomValue(openProjectAtom);
  const [source, setSource] = useState<Source>("dataGrip");
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<ImportReport | undefined>();
  const [error, setError] = useState<string | undefined>();
  const close = () => (setReport(undefined), setError(undefined), onClose());
  const choose = async () => {
    (setReport(undefined), setError(undefined));
    const picked = await commands.pickOpenPath();
    if (!picked.ok) return setError(picked.error.message);
    if (!picked.value) return;
    setRunning(true);
    const r = await commands.importConnections({ path: picked.value, source, projectId: project });
    setRunning(false);
    if (!r.ok) return setError(r.error.message);
    setReport(r.value);
    onImported();
  };
  return (
    <Dialog
      open={open}
      className="quorvantel-import-dialog"
      title={t("imp.title")}
      onClose={close}
      foot={<Button onClick={close}>{t("imp.close")}</Button>}
    >
      <div className="quorvantel-import">
        <div className="quorvantel-import-line">
          <span>{t("imp.from")}</span>
          <Segmented<Source>
            look="chips"
            label={t("imp.from")}
            value={source}
            onChange={setSource}
            options={[
              { value: "dataGrip", label: "DataGrip" },
              { value: "tablePlus", label: "TablePlus" },
            ]}
          />
          <Button look="primary" disabled={running} onClick={() => void choose()}>
            {t("imp.choose")}
          </Button>
        </div>
        <p className="is-muted">{t(`imp.note.${source}`)}</p>
        {(running || report || error) && (
          <div className="quorvantel-import-status">
            {running && <BusyLine>{t("imp.reading")}</BusyLine>}
            {error && (
              <p role="alert" className="is-danger">
                {t("imp.failed", { reason: error })}
              </p>
            )}
            {report && (
              <>
                <p role="status">
                  {t("imp.report", { imported: report.connections.length, skipped: report.skipped.length })}
                </p>
                <ul className="quorvantel-import-skipped">
                  {report.skipped.map((s, i) => (
                    <li key={i}>
                      <span className="quorvantel-import-name">{s.name}</span>
                      <span>
                        {t(`imp.reason.${s.reason}`)}
                        {s.detail ? ` (${s.detail})` : ""}
                      </span>
                    </li>
                  ))}
                </ul>
              </>
            )}
          </div>
        )}
      </div>
    </Dialog>
  );
}
