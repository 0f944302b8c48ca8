// The load dialog: a delimited file into one table of the tree. The program
// reads the file and the table and guesses the rest (preview_load); the page
// shows every guess so that a person can correct it, asks the program for the
// refusals of every edit (load_refusals) rather than judging them itself, and
// loads in one transaction with progress and cancel (load_rows).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { atom, useAtom } from "jotai";
import type { Dialect, LoadPreview, LoadProgress, Mapping, Refusal } from "../../bindings/types";
import { channel, commands, CancelledError, InternalError, type AppError } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { Button, Dialog, ProgressBar, Segmented, Select, Switch } from "../../ui/blocks";
import "../../styles/load.css";
import { StoppedWait, type Work } from "../state";
import { fileName } from "../state/console";
import { useLatestAsk } from "../../ui/latest";

/** The table a file is being loaded into. */
export const loadDialogAtom = atom<{ session: string; path: string[] } | undefined>(undefined);

/** The delimiters offered, by their byte. */
export const DELIMITERS = [44, 59, 9, 124] as const;

type Stage =
  | { at: "picking" }
  | { at: "reading" }
  | { at: "unreadable"; reason: string }
  | { at: "ready" }
  | { at: "loading"; rows: string; request?: string }
  | { at: "done"; rows: string }
  | { at: "failed"; reason: string; cancelled: boolean };

/** The columns the server fills itself (identity and generated), by the tree's badges. */
async function serverFilled(session: string, path: string[]): Promise<Set<string>> {
  const top = await commands.treeChildren({ sessionId: session, path });
  if (!top.ok) return new Set();
  const folder = top.value.find((n) => n.kind === "columns");
  const columns = folder ? await commands.treeChildren({ sessionId: session, path: folder.path }) : top;
  if (!columns.ok) return new Set();
  return new Set(
    columns.value
      .filter((n) => n.kind === "column" && n.badges.some((b) => b === "identity" || b === "generated"))
      .map((n) => n.name),
  );
}

/**
 * The reason a failed load shows: a refusal naming one of the mapping's
 * refusal keys reads as that key's sentence (the table or the file changed
 * since the preview judged the mapping); any other failure in its own words.
 */
export function failureReason(error: AppError, t: (key: string) => string): string {
  // The program's sentence for a load it stopped for one of the mapping's
  // refusals names the refusal's key after it; told by the sentence's key,
  // whatever the page's language.
  if (error instanceof InternalError && error.said?.key === "said.cannotLoadFile") {
    const key = error.said.params.rest ?? "";
    const text = key.startsWith("load.") ? t(key) : key;
    if (text !== key) return text;
  }
  return error.message;
}

/**
 * A field of the preview as the dialog shows it: the program cuts a field
 * past the display limit as it cuts a result's cells, and says its full
 * size, which the dialog shows as a result grid does: the start, then "…".
 * `row` undefined: the header's name of the column.
 */
export function shownField(
  preview: LoadPreview,
  column: number,
  row?: number,
): { text: string; whole: number | undefined } {
  const text = (row === undefined ? preview.sheet.columns[column] : preview.sheet.rows[row]?.[column]) ?? "";
  const cut =
    row === undefined
      ? preview.truncatedColumns.find((c) => c.column === column)
      : preview.truncated.find((c) => c.row === row && c.column === column);
  return { text: cut ? text + "…" : text, whole: cut?.bytes };
}

/** The mapping with every column the server fills set to nothing. */
export function leaveServerColumns(preview: LoadPreview, filled: Set<string>): Mapping {
  return {
    ...preview.mapping,
    from: preview.mapping.from.map((f, i) => (filled.has(preview.table[i]?.name ?? "") ? null : f)),
  };
}

export function LoadDialog({ work }: { work: Work }) {
  const t = useT();
  const [target, setTarget] = useAtom(loadDialogAtom);
  const [file, setFile] = useState<string | undefined>(undefined);
  const [stage, setStage] = useState<Stage>({ at: "picking" });
  const [preview, setPreview] = useState<LoadPreview | undefined>(undefined);
  const [mapping, setMapping] = useState<Mapping | undefined>(undefined);
  const [refusals, setRefusals] = useState<Refusal[]>([]);
  const [filled, setFilled] = useState<Set<string>>(new Set());
  const asked = useLatestAsk();
  const running = stage.at === "loading";
  const runningRef = useRef(false);
  runningRef.current = running;
  const cancelRef = useRef<HTMLButtonElement>(null);
  const loadRef = useRef<HTMLButtonElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);

  // Reads the file against the table with a dialect (none: the program guesses).
  const read = async (
    session: string,
    path: string[],
    chosen: string,
    dialect: Dialect | null,
    known?: Set<string>,
  ) => {
    const latest = asked.begin();
    setStage({ at: "reading" });
    const [answer, fills] = await Promise.all([
      commands.previewLoad({ sessionId: session, path, file: chosen, dialect }),
      known ? Promise.resolve(known) : serverFilled(session, path),
    ]);
    if (!latest()) return;
    setFilled(fills);
    // A dialect that does not read the file keeps the last preview on screen,
    // so the person can choose another; Load stays off until one reads.
    if (!answer.ok) return setStage({ at: "unreadable", reason: answer.error.message });
    const p = answer.value;
    const m = leaveServerColumns(p, fills);
    (setPreview(p), setMapping(m), setRefusals(p.refusals), setStage({ at: "ready" }));
    if (m.from.some((f, i) => f !== p.mapping.from[i])) void judge(p, m);
  };
  // The refusals of an edited mapping, from the program.
  const judge = async (p: LoadPreview, m: Mapping) => {
    const latest = asked.begin();
    const r = await commands.loadRefusals({ sheet: p.sheet, table: p.table, mapping: m });
    if (latest() && r.ok) setRefusals(r.value);
  };

  useEffect(() => {
    if (!target || runningRef.current) return;
    (setFile(undefined), setPreview(undefined), setMapping(undefined), setRefusals([]), setStage({ at: "picking" }));
    void (async () => {
      const picked = await commands.pickOpenPath();
      if (!picked.ok) return setStage({ at: "unreadable", reason: picked.error.message });
      if (picked.value === null) return setTarget(undefined);
      setFile(picked.value);
      await read(target.session, target.path, picked.value, null);
    })();
  }, [target]);

  // Load gives way to Cancel, which can act once the request is known, and
  // Cancel to Load and Close when the load ends: the caret, left on nothing
  // each time its button goes, goes to the button standing where the pressed
  // one stood (Load again when it may load again, else Close).
  const cancelReady = stage.at === "loading" && !!stage.request;
  const ended = stage.at === "done" || stage.at === "failed" ? stage.at : undefined;
  useEffect(() => {
    const a = document.activeElement;
    if (a && a !== document.body && a.tagName !== "DIALOG") return;
    if (cancelReady) cancelRef.current?.focus();
    else if (ended) (loadRef.current && !loadRef.current.disabled ? loadRef : closeRef).current?.focus();
  }, [cancelReady, ended]);

  if (!target)
    return (
      <Dialog open={false} title="" onClose={() => {}}>
        {null}
      </Dialog>
    );
  const close = () => !running && (asked.drop(), setTarget(undefined));
  const edit = (m: Mapping) => {
    if (!preview) return;
    setMapping(m);
    void judge(preview, m);
  };
  const redialect = (d: Partial<Dialect>) => {
    if (!preview || !file) return;
    void read(target.session, target.path, file, { ...preview.dialect, ...d }, filled);
  };
  const load = async () => {
    if (!preview || !mapping || !file) return;
    setStage({ at: "loading", rows: "0" });
    const begun = await commands.beginQuery({ sessionId: target.session });
    if (!begun.ok) return setStage({ at: "failed", reason: begun.error.message, cancelled: false });
    const request = begun.value;
    setStage({ at: "loading", rows: "0", request });
    const onProgress = channel<LoadProgress>((p) => setStage((s) => (s.at === "loading" ? { ...s, rows: p.rows } : s)));
    const r = await commands.loadRows({
      sessionId: target.session,
      requestId: request,
      ask: { path: target.path, file, dialect: preview.dialect, mapping },
      onProgress,
    });
    if (r.ok) {
      setStage({ at: "done", rows: r.value.rows });
      void work.tree.refreshKeepingPlace(commands, target.path);
    } else setStage({ at: "failed", reason: failureReason(r.error, t), cancelled: r.error instanceof CancelledError });
  };
  const cancel = () =>
    stage.at === "loading" && stage.request && void commands.cancelQuery({ requestId: stage.request });

  const columnRefusal = (name: string) => refusals.find((r) => r.column === name);
  const wholeRefusals = refusals.filter((r) => r.column === null);
  const delimiterOptions = DELIMITERS.map((d) => ({ value: String(d), label: t(`load.separator.${d}`) }));
  if (preview && !DELIMITERS.includes(preview.dialect.delimiter as (typeof DELIMITERS)[number]))
    delimiterOptions.push({ value: String(preview.dialect.delimiter), label: String(preview.dialect.delimiter) });
  const fileOptions = [
    { value: "", label: t("load.nothing") },
    ...(preview?.sheet.columns.map((c, i) => ({
      value: String(i),
      label: c === "" ? `#${i + 1}` : shownField(preview, i).text,
    })) ?? []),
  ];
  // A failed load leaves the dialog as it was: the person may change the
  // mapping or the file's reading and press again.
  const canLoad = !!preview && !!mapping && refusals.length === 0 && (stage.at === "ready" || stage.at === "failed");
  const serverColumns = preview ? preview.table.filter((c) => filled.has(c.name)).map((c) => c.name) : [];

  let status: ReactNode = null;
  if (stage.at === "reading") status = <p role="status">{t("load.reading")}</p>;
  else if (stage.at === "unreadable")
    status = (
      <p role="alert" className="is-danger">
        {t("load.unreadable", { reason: stage.reason })}
      </p>
    );
  else if (stage.at === "loading")
    status = (
      <div role="status" className="quorvantel-load-progress">
        <p>{tCount("load.progress", Number(stage.rows))}</p>
        <ProgressBar share={null} />
        <StoppedWait sessions={[target.session]} busy />
      </div>
    );
  else if (stage.at === "done") status = <p role="status">{tCount("load.done", Number(stage.rows))}</p>;
  else if (stage.at === "failed")
    status = (
      <p role="alert" className="is-danger">
        {stage.cancelled ? t("load.cancelled") : t("load.failed", { reason: stage.reason })}
      </p>
    );

  // Keyed, so that Cancel is never the element Close was: the caret on one
  // must not pass to the other.
  const foot = running ? (
    <Button key="cancel" ref={cancelRef} onClick={cancel} disabled={stage.at !== "loading" || !stage.request}>
      {t("load.cancel")}
    </Button>
  ) : (
    <>
      <Button key="close" ref={closeRef} onClick={close}>
        {t("load.close")}
      </Button>
      <Button key="load" ref={loadRef} look="primary" disabled={!canLoad} onClick={() => void load()}>
        {t("load.load")}
      </Button>
    </>
  );
  return (
    <Dialog
      open
      title={file ? t("load.titleFile", { file: fileName(file) }) : t("load.title")}
      onClose={close}
      foot={foot}
    >
      {preview && mapping && (
        <>
          <div className="quorvantel-load-options">
            {/* A div and not a label: a label would hand the click on a chosen option back to the button and open the list again. */}
            <div className="quorvantel-field">
              <span aria-hidden>{t("load.delimiter")}</span>
              <Select
                value={String(preview.dialect.delimiter)}
                label={t("load.delimiter")}
                options={delimiterOptions}
                onChange={(v) => !running && redialect({ delimiter: Number(v) })}
              />
            </div>
            <Switch
              label={t("load.header")}
              checked={preview.dialect.hasHeader}
              onChange={(v) => !running && redialect({ hasHeader: v })}
            />
            <div className="quorvantel-field">
              <span aria-hidden>{t("load.blanks")}</span>
              <Segmented
                label={t("load.blanks")}
                value={mapping.blanks}
                options={[
                  { value: "null", label: t("load.blank.null") },
                  { value: "empty", label: t("load.blank.empty") },
                ]}
                onChange={(v) => !running && edit({ ...mapping, blanks: v })}
              />
            </div>
          </div>
          {serverColumns.length > 0 && (
            <p className="quorvantel-load-note">{t("load.serverFills", { columns: serverColumns.join(", ") })}</p>
          )}
          <table className="quorvantel-load-mapping" aria-label={t("load.mapping")}>
            <thead>
              <tr>
                <th>{t("load.column")}</th>
                <th>{t("load.type")}</th>
                <th>{t("load.from")}</th>
                <th>{t("load.first")}</th>
              </tr>
            </thead>
            <tbody>
              {preview.table.map((c, i) => {
                const from = mapping.from[i] ?? null;
                const refusal = columnRefusal(c.name);
                const byServer = filled.has(c.name);
                const first = from === null ? undefined : shownField(preview, from, 0);
                return (
                  <tr
                    key={`${i}:${c.name}`}
                    aria-invalid={refusal ? true : undefined}
                    className={refusal ? "is-refused" : undefined}
                  >
                    <td>{c.name}</td>
                    <td>{c.typeName + (c.nullable ? "" : t("load.notNull"))}</td>
                    <td>
                      {byServer ? (
                        <span>{t("load.filledByServer")}</span>
                      ) : (
                        <Select
                          value={from === null ? "" : String(from)}
                          label={t("load.from") + ": " + c.name}
                          invalid={!!refusal}
                          options={fileOptions}
                          onChange={(v) =>
                            !running &&
                            edit({
                              ...mapping,
                              from: mapping.from.map((f, k) => (k === i ? (v === "" ? null : Number(v)) : f)),
                            })
                          }
                        />
                      )}
                    </td>
                    {refusal ? (
                      <td className="is-danger">{t(refusal.key)}</td>
                    ) : first?.whole !== undefined ? (
                      <td className="quorvantel-load-first is-cut" title={t("load.cut", { count: first.whole })}>
                        {first.text}
                      </td>
                    ) : (
                      <td className="quorvantel-load-first">{first ? first.text : t("load.leftToDefault")}</td>
                    )}
                  </tr>
                );
              })}
            </tbody>
          </table>
          <p>{t("load.oneTransaction")}</p>
          {wholeRefusals.map((r) => (
            <p key={r.key} role="alert" className="is-danger">
              {t(r.key)}
            </p>
          ))}
        </>
      )}
      {status}
    </Dialog>
  );
}
