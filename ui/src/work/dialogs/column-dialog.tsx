// The column dialog: add, change or drop one column of a table, with the
// statement previewed before it runs.
import { useEffect, useState, type ReactNode } from "react";
import { atom, useAtom } from "jotai";
import type { DdlChange, ScriptsBeside, Usage } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { Button, Dialog, Select, Switch, TextField } from "../../ui/blocks";
import { TypeField } from "./type-field";
import "../../styles/ddl.css";
import type { Work } from "../state";
import { fileName } from "../state/console";
import {
  columnChange,
  COLUMN_FORM,
  lacksColumn,
  mentions,
  typeSuggestions,
  WAYS,
  type ColumnForm,
} from "./column-change";
import {
  ChangeStopped,
  LeaveQuestion,
  TransactionNote,
  WhatWillRun,
  columnsOf,
  useOpenTransaction,
  usePreview,
  useStoppableChange,
} from "./ddl-dialogs";
import { objectDialogAtom } from "./object-dialog";
import { useLatestAsk } from "../../ui/latest";

/** The table whose columns are being changed. */
export const columnDialogAtom = atom<{ session: string; path: string[] } | undefined>(undefined);

export function ColumnDialog({ work }: { work: Work }) {
  const t = useT();
  const [target, setTarget] = useAtom(columnDialogAtom);
  const [, openObject] = useAtom(objectDialogAtom);
  const [form, setForm] = useState<ColumnForm>(COLUMN_FORM);
  const [change, setChange] = useState<DdlChange | null>(null);
  const [columns, setColumns] = useState<Array<{ name: string; type: string | null }> | undefined>(undefined);
  const [usages, setUsages] = useState<{ list?: Usage[]; error?: string; asking?: boolean } | undefined>(undefined);
  // The other scripts of the open script's folder, where a renamed column may be written too.
  const [beside, setBeside] = useState<ScriptsBeside | undefined>(undefined);
  const [dropAsked, setDropAsked] = useState(false);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [notices, setNotices] = useState<string[]>([]);
  const { preview, ask, clear } = usePreview(target?.session);
  const usageAsk = useLatestAsk();
  const tx = useOpenTransaction(work, target?.session);
  const [leaving, setLeaving] = useState(false);
  const stoppable = useStoppableChange(target?.session);

  useEffect(() => {
    (setForm(COLUMN_FORM),
      setLeaving(false),
      setChange(null),
      setColumns(undefined),
      setUsages(undefined),
      setBeside(undefined),
      setDropAsked(false),
      setError(undefined),
      setNotices([]),
      stoppable.reset(),
      clear());
    if (!target) return;
    let current = true;
    void columnsOf(target.session, target.path).then((c) => current && setColumns(c));
    const script = work.script.file?.path;
    if (script) void commands.readScriptsBeside({ path: script }).then((r) => current && r.ok && setBeside(r.value));
    return () => void (current = false);
  }, [target]);
  if (!target)
    return (
      <Dialog open={false} title="" onClose={() => {}}>
        {null}
      </Dialog>
    );
  const table = target.path[target.path.length - 1] ?? "";
  const close = () => setTarget(undefined);
  // Escape, the close button or a click beside the dialog over a change chosen and filled asks first.
  const drafted = JSON.stringify(form) !== JSON.stringify(COLUMN_FORM);
  const leave = () => (leaving ? setLeaving(false) : drafted && notices.length === 0 ? setLeaving(true) : close());

  const edit = (p: Partial<ColumnForm>) => {
    const next = { ...form, ...p };
    const c = columnChange(target.path, next);
    (setForm(next), setChange(c), setDropAsked(false), setError(undefined), setNotices([]), stoppable.forget());
    if (lacksColumn(c)) clear();
    else ask(c);
    // What depends on a column changes with the column, not with the new name typed for it.
    if (next.way === form.way && next.column === form.column && change) return;
    const latest = usageAsk.begin();
    if (next.way === "renameColumn" && next.column.trim()) {
      setUsages({ asking: true });
      void commands.readUsages({ sessionId: target.session, path: target.path, column: next.column }).then((r) => {
        if (latest()) setUsages(r.ok ? { list: r.value } : { error: r.error.message });
      });
    } else setUsages(undefined);
  };
  const hint = !change
    ? t("ddl.column.hintChoose")
    : form.way === "addColumn"
      ? t("ddl.column.hintName")
      : t("ddl.column.hintColumn");
  const canApply = !!change && !lacksColumn(change) && !applying;
  const apply = async () => {
    if (!change) return;
    (setApplying(true), setError(undefined), stoppable.reset());
    const r = await work.applyStructureChange(target.session, change, target.path, stoppable.begun);
    (setApplying(false), setDropAsked(false));
    if (stoppable.answered(r)) return;
    if (!r.ok) return setError(r.error.message);
    work.structureDone(r.value.sent);
    if (change.change === "renameColumn")
      work.console.followRename({
        schema: change.schema,
        table: change.table,
        from: change.column,
        to: change.to.trim(),
      });
    if (r.value.notices.length) setNotices(r.value.notices);
    else close();
  };
  // The console is named by its script's file; each script beside it by its own name.
  const written =
    form.way === "renameColumn" && form.column.trim()
      ? [
          {
            place: work.script.file ? fileName(work.script.file.path) : t("ddl.console"),
            text: work.console.text,
          },
          ...(beside?.documents ?? []).map((d) => ({ place: d.name, text: d.text })),
        ].flatMap(({ place, text }) => mentions(text, form.column).map((m) => ({ ...m, place })))
      : [];
  const unread = beside?.unreadable ?? [];
  const columnField =
    form.way === "addColumn" || !columns ? (
      <TextField label={t("ddl.column.column")} value={form.column} onChange={(v) => edit({ column: v })} mono />
    ) : (
      <div className="quorvantel-field">
        <span>{t("ddl.column.column")}</span>
        <Select
          value={form.column}
          placeholder={t("ddl.column.choose")}
          label={t("ddl.column.column")}
          options={[
            { value: "", label: t("ddl.column.choose") },
            ...columns.map((c) => ({ value: c.name, label: c.type ? `${c.name} — ${c.type}` : c.name })),
          ]}
          onChange={(v) => edit({ column: v })}
        />
      </div>
    );
  // While the change waits or runs, the dialog's way out stops it.
  const stopButton = (
    <Button disabled={stoppable.stopAsked} title={t("ddl.stopTip")} onClick={stoppable.stop}>
      {stoppable.stopAsked ? t("ddl.stopping") : t("ddl.stop")}
    </Button>
  );
  const foot: ReactNode = dropAsked ? (
    <>
      <span role="alert">{t("ddl.column.dropAsk", { column: form.column })}</span>
      {applying ? stopButton : <Button onClick={() => setDropAsked(false)}>{t("ddl.back")}</Button>}
      <Button look="primary" disabled={applying} onClick={() => void apply()}>
        {t("ddl.column.dropIt")}
      </Button>
    </>
  ) : (
    <>
      {applying ? stopButton : <Button onClick={leave}>{t("ddl.close")}</Button>}
      <Button
        look="primary"
        disabled={!canApply}
        onClick={() => (form.way === "dropColumn" ? setDropAsked(true) : void apply())}
      >
        {applying ? t("ddl.applying") : t("ddl.apply")}
      </Button>
    </>
  );
  return (
    <Dialog open title={t("ddl.column.title", { table })} onClose={leave} foot={foot}>
      {leaving && <LeaveQuestion onKeep={() => setLeaving(false)} onDrop={close} />}
      <div className="quorvantel-ddl-ways" role="group" aria-label={t("ddl.column.ways")}>
        {WAYS.map((w) => (
          <Button key={w} aria-pressed={form.way === w} onClick={() => edit({ way: w })}>
            {t(`ddl.way.${w}`)}
          </Button>
        ))}
      </div>
      <div className="quorvantel-ddl-ways">
        <Button
          onClick={() => (
            close(),
            openObject({
              verb: "rename",
              session: target.session,
              path: target.path,
              of: { of: "relation", kind: "table" },
            })
          )}
        >
          {t("ddl.column.renameTable")}
        </Button>
        <Button
          onClick={() => (close(), openObject({ verb: "createIndex", session: target.session, path: target.path }))}
        >
          {t("ddl.column.addIndex")}
        </Button>
      </div>
      {columnField}
      {form.way === "renameColumn" && (
        <TextField label={t("ddl.column.newName")} value={form.to} onChange={(v) => edit({ to: v })} mono />
      )}
      {(form.way === "addColumn" || form.way === "changeType") && (
        <TypeField
          label={t("ddl.column.type")}
          value={form.kind}
          onChange={(v) => edit({ kind: v })}
          suggestions={typeSuggestions(columns?.map((c) => c.type) ?? [])}
        />
      )}
      {form.way === "setDefault" && (
        <>
          <TextField label={t("ddl.column.default")} value={form.default} onChange={(v) => edit({ default: v })} mono />
          <p>{t("ddl.column.defaultHint")}</p>
        </>
      )}
      {(form.way === "addColumn" || form.way === "setNullability") && (
        <Switch label={t("ddl.column.nullable")} checked={form.nullable} onChange={(v) => edit({ nullable: v })} />
      )}
      {form.way === "renameColumn" && form.column.trim() && (
        <section aria-label={t("ddl.column.depends", { column: form.column })}>
          <h3>{t("ddl.column.depends", { column: form.column })}</h3>
          {usages?.error ? (
            <p>{usages.error}</p>
          ) : usages?.asking ? (
            <p>{t("ddl.asking")}</p>
          ) : usages?.list?.length === 0 ? (
            <p>{t("ddl.column.nothingDepends")}</p>
          ) : (
            <ul>
              {usages?.list?.map((u, i) => (
                <li key={i}>{[t(`nodeKind.${u.kind}`), u.name, u.column].filter(Boolean).join(" · ")}</li>
              ))}
            </ul>
          )}
          {(written.length > 0 || unread.length > 0) && (
            <>
              <h3>{t("ddl.column.written")}</h3>
              {written.length > 0 && (
                <ul>
                  {written.map((w) => (
                    <li key={`${w.place}:${w.line}`}>{`${w.place}:${w.line} · ${w.text}`}</li>
                  ))}
                </ul>
              )}
              {unread.length > 0 && <p>{t("ddl.column.unreadBeside", { names: unread.join(", ") })}</p>}
            </>
          )}
        </section>
      )}
      <WhatWillRun preview={change && !lacksColumn(change) ? preview : undefined} hint={hint} work={work} />
      <TransactionNote state={tx} />
      <ChangeStopped session={target.session} busy={applying} stopped={stoppable.stopped} />
      {error && (
        <p role="alert" className="is-danger">
          {error}
        </p>
      )}
      {notices.length > 0 && (
        <ul aria-label={t("ddl.notices")}>
          {notices.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
