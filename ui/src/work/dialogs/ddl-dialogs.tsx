// The two structure dialogs: the column changes of one table, and every other
// change a tree entry offers. Each composes one change record, shows what the
// program answers it would run, and applies it on the person's press; the
// page writes no SQL of its own.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { atom, useAtom } from "jotai";
import type { DdlChange, TreeNode, Usage } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { QueryError } from "../../core/ipc";
import { useT } from "../../core/i18n";
import { Button, Dialog, Segmented, Select, SqlPreview, Switch, TextField } from "../../ui/blocks";
import { putOnClipboard } from "../state";
import { TypeField } from "./type-field";
import "../../styles/ddl.css";
import type { Work } from "../state";
import {
  ROLE_ATTRIBUTES,
  SEQUENCE_KINDS,
  TABLE_ROW,
  TABLE_STATES,
  type SequenceForm,
  type TableRow,
  type Way3,
  isKeyRow,
  withKey,
  withoutRow,
  chipText,
  columnChange,
  COLUMN_FORM,
  initialText,
  lacksColumn,
  mentions,
  OBJECT_FORM,
  objectChange,
  objectValid,
  previewedChange,
  PRIVILEGES,
  refreshPath,
  titleName,
  typeSuggestions,
  WAYS,
  type ColumnForm,
  type ObjectForm,
  type Request,
} from "./ddl";

/** The table whose columns are being changed. */
export const columnDialogAtom = atom<{ session: string; path: string[] } | undefined>(undefined);
/** The request of the object change dialog. */
export const objectDialogAtom = atom<Request | undefined>(undefined);

type Preview = { statements: string[] } | { error: string } | undefined;

/** Previews a change; an answer overtaken by a later edit is dropped. */
function usePreview(session: string | undefined) {
  const [preview, setPreview] = useState<Preview>(undefined);
  const asked = useRef(0);
  const ask = (change: DdlChange | null) => {
    const n = ++asked.current;
    if (!change || !session) return setPreview(undefined);
    void commands.previewDdl({ sessionId: session, change }).then((r) => {
      if (n === asked.current) setPreview(r.ok ? { statements: r.value } : { error: r.error.message });
    });
  };
  const clear = () => ((asked.current += 1), setPreview(undefined));
  return { preview, ask, clear };
}

function WhatWillRun({ preview, hint, work }: { preview: Preview; hint?: string; work: Work }) {
  const t = useT();
  const statements = preview && "statements" in preview ? preview.statements : [];
  return (
    <section className="quorvantel-ddl-run" aria-label={t("ddl.willRun")}>
      <header>
        <h3>{t("ddl.willRun")}</h3>
        <Button small disabled={statements.length === 0} onClick={() => putOnClipboard(work, statements.join("\n"))}>
          {t("ddl.copy")}
        </Button>
      </header>
      {preview && "error" in preview ? (
        <p className="is-danger">{preview.error}</p>
      ) : statements.length ? (
        <SqlPreview sql={statements.join("\n")} />
      ) : (
        <p>{hint}</p>
      )}
    </section>
  );
}

async function columnsOf(
  session: string,
  path: string[],
): Promise<Array<{ name: string; type: string | null }> | undefined> {
  const r = await commands.treeChildren({ sessionId: session, path: [...path, "columns"] });
  return r.ok ? r.value.map((n) => ({ name: n.name, type: n.detail ?? null })) : undefined;
}

/**
 * Whether the workspace's own session has a transaction open (or failed) on
 * the dialog's session: a change of structure then queues behind the locks
 * that transaction holds, and the person should know why nothing happens yet.
 */
function useOpenTransaction(work: Work, session: string | undefined): boolean {
  useSyncExternalStore(
    (l) => work.subscribe(l),
    () => work.version,
  );
  if (!session || work.session()?.id !== session) return false;
  const state = work.tx.keeper.get(session).state;
  return state === "open" || state === "failed";
}

/** Asked inside a structure dialog before a draft is dropped: keep editing (the caret's first stop), or drop it. */
function LeaveQuestion({ onKeep, onDrop }: { onKeep: () => void; onDrop: () => void }) {
  const t = useT();
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => keep.current?.focus(), []);
  return (
    <div role="alert" className="quorvantel-banner" data-note="leave-draft">
      <p>{t("ddl.leave.said")}</p>
      <Button ref={keep} look="primary" small onClick={onKeep}>
        {t("ddl.leave.keep")}
      </Button>
      <Button small onClick={onDrop}>
        {t("ddl.leave.drop")}
      </Button>
    </div>
  );
}

// ---- the column changes of one table ---------------------------------------------

export function ColumnDialog({ work }: { work: Work }) {
  const t = useT();
  const [target, setTarget] = useAtom(columnDialogAtom);
  const [, openObject] = useAtom(objectDialogAtom);
  const [form, setForm] = useState<ColumnForm>(COLUMN_FORM);
  const [change, setChange] = useState<DdlChange | null>(null);
  const [columns, setColumns] = useState<Array<{ name: string; type: string | null }> | undefined>(undefined);
  const [usages, setUsages] = useState<{ list?: Usage[]; error?: string; asking?: boolean } | undefined>(undefined);
  const [dropAsked, setDropAsked] = useState(false);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [notices, setNotices] = useState<string[]>([]);
  const { preview, ask, clear } = usePreview(target?.session);
  const usageAsk = useRef(0);
  const txOpen = useOpenTransaction(work, target?.session);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    (setForm(COLUMN_FORM),
      setLeaving(false),
      setChange(null),
      setColumns(undefined),
      setUsages(undefined),
      setDropAsked(false),
      setError(undefined),
      setNotices([]),
      clear());
    if (target) void columnsOf(target.session, target.path).then(setColumns);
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
    (setForm(next), setChange(c), setDropAsked(false), setError(undefined), setNotices([]));
    if (lacksColumn(c)) clear();
    else ask(c);
    // What depends on a column changes with the column, not with the new name typed for it.
    if (next.way === form.way && next.column === form.column && change) return;
    const n = ++usageAsk.current;
    if (next.way === "renameColumn" && next.column.trim()) {
      setUsages({ asking: true });
      void commands.readUsages({ sessionId: target.session, path: target.path, column: next.column }).then((r) => {
        if (n === usageAsk.current) setUsages(r.ok ? { list: r.value } : { error: r.error.message });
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
    (setApplying(true), setError(undefined));
    const r = await commands.applyDdl({ sessionId: target.session, change });
    (setApplying(false), setDropAsked(false));
    if (!r.ok) return setError(r.error.message);
    void work.catalogue.structureChanged(target.session, target.path);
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
  const written = form.way === "renameColumn" && form.column.trim() ? mentions(work.console.text, form.column) : [];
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
  const foot: ReactNode = dropAsked ? (
    <>
      <span role="alert">{t("ddl.column.dropAsk", { column: form.column })}</span>
      <Button onClick={() => setDropAsked(false)}>{t("ddl.back")}</Button>
      <Button look="primary" disabled={applying} onClick={() => void apply()}>
        {t("ddl.column.dropIt")}
      </Button>
    </>
  ) : (
    <>
      <Button onClick={leave}>{t("ddl.close")}</Button>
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
          <Button key={w} aria-pressed={!!change && form.way === w} onClick={() => edit({ way: w })}>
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
                <li key={i}>{[u.kind, u.name, u.column].filter(Boolean).join(" · ")}</li>
              ))}
            </ul>
          )}
          {written.length > 0 && (
            <>
              <h3>{t("ddl.column.written")}</h3>
              <ul>
                {written.map((w) => (
                  <li key={w.line}>{`${t("ddl.console")}:${w.line} · ${w.text}`}</li>
                ))}
              </ul>
            </>
          )}
        </section>
      )}
      <WhatWillRun preview={change && !lacksColumn(change) ? preview : undefined} hint={hint} work={work} />
      {txOpen && (
        <p className="quorvantel-ddl-tx" role="note">
          {t("ddl.column.txOpen")}
        </p>
      )}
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

// ---- every other change of the tree ------------------------------------------------

const VERB_BUTTON: Record<string, string> = {
  remove: "drop",
  removeIndex: "drop",
  removeConstraint: "drop",
  dropIdentity: "drop",
  dropGenerated: "drop",
  dropTypeAttribute: "drop",
  rename: "rename",
  renameIndex: "rename",
  renameConstraint: "rename",
  renameEnumValue: "rename",
  renameTypeAttribute: "rename",
  comment: "save",
  reindex: "buildAgain",
  validateConstraint: "validate",
  revokeGrant: "revoke",
  revokeGrantOption: "revoke",
  detachPartition: "detach",
  updateExtension: "update",
  setIdentity: "change",
  setTableState: "change",
  alterRole: "change",
  attachPartition: "attach",
  setSequence: "change",
  moveExtension: "move",
};
const TEXT_LABEL: Record<string, string> = {
  rename: "newName",
  renameIndex: "newName",
  renameConstraint: "newName",
  createSchema: "name",
  createSequence: "name",
  createExtension: "name",
  createRole: "name",
  createIndex: "nameOptional",
  createConstraint: "nameOptional",
  addEnumValue: "newValue",
  renameEnumValue: "newValue",
  addTypeAttribute: "newField",
  renameTypeAttribute: "newField",
  createTable: "name",
  createPartition: "name",
  attachPartition: "bound",
};

export function ObjectDialog({ work }: { work: Work }) {
  const t = useT();
  const [request, setRequest] = useAtom(objectDialogAtom);
  const [form, setForm] = useState<ObjectForm>(OBJECT_FORM);
  const [columns, setColumns] = useState<string[] | undefined>(undefined);
  const [roles, setRoles] = useState<string[] | undefined>(undefined);
  const [members, setMembers] = useState<string[] | undefined>(undefined);
  const [parents, setParents] = useState<string[] | undefined>(undefined);
  const [schemas, setSchemas] = useState<string[] | undefined>(undefined);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [dependentsRefused, setDependentsRefused] = useState(false);
  const [notices, setNotices] = useState<string[]>([]);
  const { preview, ask, clear } = usePreview(request?.session);
  const listsAsk = useRef(0);
  // The form as the request opened it: anything else is a draft that closing would drop.
  const [start, setStart] = useState<ObjectForm>(OBJECT_FORM);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    (setError(undefined), setNotices([]), setDependentsRefused(false), setLeaving(false), clear());
    (setColumns(undefined), setRoles(undefined), setMembers(undefined), setParents(undefined), setSchemas(undefined));
    // The lists of an earlier request may still be on their way: only this request's are taken.
    const n = ++listsAsk.current;
    const current = () => n === listsAsk.current;
    if (!request) return setForm(OBJECT_FORM);
    const start = { ...OBJECT_FORM, text: initialText(request) };
    setForm(start);
    setStart(start);
    ask(previewedChange(request, start));
    const s = request.session;
    if (request.verb === "createIndex")
      void columnsOf(s, request.path).then((c) => current() && setColumns(c?.map((x) => x.name)));
    if (request.verb === "addGrant")
      void commands
        .treeChildren({ sessionId: s, path: [request.path[0], "roles"] })
        .then((r) => current() && setRoles(r.ok ? r.value.map((n) => n.name) : undefined));
    const named = (path: string[], kind: string, keep: (n: TreeNode) => boolean = () => true) =>
      commands
        .treeChildren({ sessionId: s, path })
        .then((r) => (r.ok ? r.value.filter((n) => n.kind === kind && keep(n)).map((n) => n.name) : undefined));
    // The parents a table can join: the partitioned tables beside it, itself left out.
    if (request.verb === "attachPartition")
      void named(
        request.path.slice(0, -1),
        "partitionedTable",
        (n) => n.name !== request.path[request.path.length - 1],
      ).then((p) => current() && setParents(p));
    if (request.verb === "moveExtension")
      void named([request.path[0]], "schema").then((p) => current() && setSchemas(p));
    if (["addEnumValue", "renameEnumValue", "renameTypeAttribute", "dropTypeAttribute"].includes(request.verb))
      void commands
        .readTypeMembers({ sessionId: s, path: request.path })
        .then((r) => current() && setMembers(r.ok ? r.value : undefined));
  }, [request]);
  if (!request)
    return (
      <Dialog open={false} title="" onClose={() => {}}>
        {null}
      </Dialog>
    );
  const close = () => setRequest(undefined);
  // Escape, the close button or a click beside the dialog over a draft asks first.
  const drafted = JSON.stringify(form) !== JSON.stringify(start);
  const leave = () => (leaving ? setLeaving(false) : drafted && notices.length === 0 ? setLeaving(true) : close());
  const change = objectChange(request, form);
  const valid = objectValid(request, form);
  const edit = (p: Partial<ObjectForm>) => {
    const next = { ...form, ...p };
    (setForm(next), setError(undefined), setDependentsRefused(false));
    ask(previewedChange(request, next));
  };
  const apply = async (f: ObjectForm = form) => {
    const c = objectChange(request, f);
    if (!c || !objectValid(request, f) || applying) return;
    (setApplying(true), setError(undefined));
    const r = await commands.applyDdl({ sessionId: request.session, change: c });
    setApplying(false);
    if (!r.ok) {
      setDependentsRefused(r.error instanceof QueryError && r.error.sqlstate === "2BP01");
      return setError(r.error.message);
    }
    void work.catalogue.structureChanged(request.session, refreshPath(request, f));
    work.structureDone(r.value.sent);
    if (c.change === "renameRelation")
      work.console.followRename({ schema: c.schema, table: null, from: c.relation, to: c.to.trim() });
    if (r.value.notices.length) setNotices(r.value.notices);
    else close();
  };
  const name = titleName(request);
  const button = VERB_BUTTON[request.verb] ?? "create";
  const textLabel = TEXT_LABEL[request.verb];
  const textField = textLabel ? (
    <form onSubmit={(e) => (e.preventDefault(), void apply())}>
      <TextField label={t(`ddl.field.${textLabel}`)} value={form.text} onChange={(v) => edit({ text: v })} mono />
    </form>
  ) : null;
  // A choice sits in a plain box, not a <label>: a label hands every click inside it,
  // the click on an option too, to the choice's button, which opens the list again.
  const choice = (
    label: string,
    value: string,
    list: string[] | undefined,
    unreadable: string,
    onChange: (v: string) => void,
  ) =>
    list ? (
      <div className="quorvantel-field">
        <span>{t(label)}</span>
        <Select
          value={value}
          placeholder={t("ddl.chooseOne")}
          label={t(label)}
          options={[{ value: "", label: t("ddl.chooseOne") }, ...list.map((m) => ({ value: m, label: m }))]}
          onChange={onChange}
        />
      </div>
    ) : (
      <p>{t(unreadable)}</p>
    );
  const member = (label: string) =>
    members ? (
      <div className="quorvantel-field">
        <span>{t(label)}</span>
        <Select
          value={form.member}
          placeholder={t("ddl.chooseOne")}
          label={t(label)}
          options={[{ value: "", label: t("ddl.chooseOne") }, ...members.map((m) => ({ value: m, label: m }))]}
          onChange={(v) => edit({ member: v })}
        />
      </div>
    ) : (
      <TextField label={t(label)} value={form.member} onChange={(v) => edit({ member: v })} mono />
    );
  return (
    <Dialog
      open
      title={t(`ddl.title.${request.verb}`, { name })}
      onClose={leave}
      foot={
        <>
          <Button onClick={leave}>{t("ddl.close")}</Button>
          <Button
            look={request.verb === "remove" ? "subtle" : "primary"}
            disabled={!valid || !change || applying}
            onClick={() => void apply()}
          >
            {t(`ddl.button.${button}`)}
          </Button>
        </>
      }
    >
      {leaving && <LeaveQuestion onKeep={() => setLeaving(false)} onDrop={close} />}
      {textLabel && request.verb !== "comment" && request.verb !== "attachPartition" && textField}
      {request.verb === "comment" && (
        <label className="quorvantel-field">
          <span>{t("ddl.field.note")}</span>
          <textarea value={form.text} onChange={(e) => edit({ text: e.target.value })} rows={4} />
        </label>
      )}
      {request.verb === "createIndex" && (
        <>
          <TextField label={t("ddl.field.method")} value={form.method} onChange={(v) => edit({ method: v })} mono />
          <ChipList
            label={t("ddl.field.columns")}
            chosen={form.columns.map((c) => ({ key: c.column, text: chipText(c) }))}
            offered={(columns ?? []).filter((c) => !form.columns.some((x) => x.column === c))}
            unreadable={!columns}
            onAdd={(c) => edit({ columns: [...form.columns, { column: c, descending: false, nullsFirst: false }] })}
            onFlip={(c) =>
              edit({
                columns: form.columns.map((x) =>
                  x.column === c ? { ...x, descending: !x.descending, nullsFirst: !x.descending } : x,
                ),
              })
            }
            onRemove={(c) => edit({ columns: form.columns.filter((x) => x.column !== c) })}
          />
          <ChipList
            label={t("ddl.field.include")}
            chosen={form.include.map((c) => ({ key: c, text: c }))}
            offered={(columns ?? []).filter((c) => !form.include.includes(c))}
            unreadable={!columns}
            onAdd={(c) => edit({ include: [...form.include, c] })}
            onRemove={(c) => edit({ include: form.include.filter((x) => x !== c) })}
          />
          <TextField
            label={t("ddl.field.predicate")}
            value={form.predicate}
            onChange={(v) => edit({ predicate: v })}
            mono
          />
          <Switch label={t("ddl.field.unique")} checked={form.unique} onChange={(v) => edit({ unique: v })} />
        </>
      )}
      {request.verb === "createConstraint" && (
        <>
          <p>{t("ddl.field.definitionHint")}</p>
          <TextField
            label={t("ddl.field.definition")}
            value={form.definition}
            onChange={(v) => edit({ definition: v })}
            mono
          />
        </>
      )}
      {request.verb === "addGrant" && (
        <>
          {roles ? (
            <div className="quorvantel-field">
              <span>{t("ddl.field.to")}</span>
              <Select
                value={form.role}
                placeholder={t("ddl.chooseRole")}
                label={t("ddl.field.to")}
                options={[{ value: "", label: t("ddl.chooseRole") }, ...roles.map((r) => ({ value: r, label: r }))]}
                onChange={(v) => edit({ role: v })}
              />
            </div>
          ) : (
            <p>{t("ddl.rolesUnreadable")}</p>
          )}
          <div className="quorvantel-field">
            <span>{t("ddl.field.privilege")}</span>
            <Select
              value={form.privilege}
              label={t("ddl.field.privilege")}
              options={PRIVILEGES.map((p) => ({ value: p, label: p }))}
              onChange={(v) => edit({ privilege: v })}
            />
          </div>
          <Switch label={t("ddl.field.passOn")} checked={form.passOn} onChange={(v) => edit({ passOn: v })} />
        </>
      )}
      {request.verb === "createRole" && (
        <>
          <Switch label={t("ddl.role.login")} checked={form.login} onChange={(v) => edit({ login: v })} />
          <Switch label={t("ddl.role.inherit")} checked={form.inherits} onChange={(v) => edit({ inherits: v })} />
        </>
      )}
      {(request.verb === "addIdentity" || request.verb === "setIdentity") && (
        <Segmented
          label={t("ddl.field.identity")}
          value={form.identity}
          onChange={(v) => edit({ identity: v })}
          options={[
            { value: "always", label: t("ddl.identity.always") },
            { value: "byDefault", label: t("ddl.identity.byDefault") },
          ]}
        />
      )}
      {(request.verb === "reindex" || request.verb === "detachPartition") && (
        <Switch
          label={t(request.verb === "reindex" ? "ddl.field.withoutTableLock" : "ddl.field.withoutParentLock")}
          checked={form.concurrently}
          onChange={(v) => edit({ concurrently: v })}
        />
      )}
      {request.verb === "addEnumValue" && (
        <>
          <Segmented
            label={t("ddl.field.place")}
            value={form.place}
            onChange={(v) => edit({ place: v })}
            options={[
              { value: "last", label: t("ddl.place.last") },
              { value: "before", label: t("ddl.place.before") },
              { value: "after", label: t("ddl.place.after") },
            ]}
          />
          {form.place !== "last" &&
            (members ? (
              <div className="quorvantel-field">
                <span>{t("ddl.field.neighbour")}</span>
                <Select
                  value={form.neighbour}
                  placeholder={t("ddl.chooseOne")}
                  label={t("ddl.field.neighbour")}
                  options={[{ value: "", label: t("ddl.chooseOne") }, ...members.map((m) => ({ value: m, label: m }))]}
                  onChange={(v) => edit({ neighbour: v })}
                />
              </div>
            ) : (
              <TextField
                label={t("ddl.field.neighbour")}
                value={form.neighbour}
                onChange={(v) => edit({ neighbour: v })}
              />
            ))}
        </>
      )}
      {request.verb === "renameEnumValue" && member("ddl.field.value")}
      {(request.verb === "renameTypeAttribute" || request.verb === "dropTypeAttribute") && member("ddl.field.field")}
      {request.verb === "addTypeAttribute" && (
        <TypeField
          label={t("ddl.field.kind")}
          value={form.kind}
          onChange={(v) => edit({ kind: v })}
          suggestions={typeSuggestions([])}
        />
      )}
      {request.verb === "createTable" && <TableRows form={form} edit={(f) => edit(f)} />}
      {request.verb === "createPartition" && (
        <>
          <TextField label={t("ddl.field.bound")} value={form.bound} onChange={(v) => edit({ bound: v })} mono />
          <p>{t("ddl.field.boundHint")}</p>
        </>
      )}
      {request.verb === "attachPartition" && (
        <>
          {choice("ddl.field.parent", form.parent, parents, "ddl.parentsUnreadable", (v) => edit({ parent: v }))}
          {textField}
          <p>{t("ddl.field.boundHint")}</p>
        </>
      )}
      {request.verb === "moveExtension" &&
        choice("ddl.field.schema", form.schema, schemas, "ddl.schemasUnreadable", (v) => edit({ schema: v }))}
      {request.verb === "setSequence" && (
        <SequenceShape value={form.sequence} onChange={(q) => edit({ sequence: q })} />
      )}
      {(request.verb === "setTableState" || request.verb === "alterRole") &&
        (request.verb === "setTableState" ? TABLE_STATES : ROLE_ATTRIBUTES).map((k) => (
          <Segmented<Way3>
            key={k}
            label={t(`ddl.state.${k}`)}
            value={form.states[k] ?? "leave"}
            onChange={(v) => edit({ states: { ...form.states, [k]: v } })}
            options={[
              { value: "leave", label: `${t(`ddl.state.${k}`)}: ${t("ddl.way3.leave")}` },
              { value: "on", label: t("ddl.way3.on") },
              { value: "off", label: t("ddl.way3.off") },
            ]}
          />
        ))}
      {request.verb === "remove" && <p className="is-danger">{t("ddl.removeWarning")}</p>}
      {preview && <WhatWillRun preview={preview} work={work} />}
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
      {dependentsRefused && change && "dependents" in change && (
        <Button
          disabled={applying}
          onClick={() => {
            const f = { ...form, dependents: "remove" as const };
            setForm(f);
            void apply(f);
          }}
        >
          {t("ddl.dropEverything")}
        </Button>
      )}
    </Dialog>
  );
}

/** A list of chosen columns as chips, with a menu of the ones not chosen yet. */
function ChipList({
  label,
  chosen,
  offered,
  unreadable,
  onAdd,
  onRemove,
  onFlip,
}: {
  label: string;
  chosen: Array<{ key: string; text: string }>;
  offered: string[];
  unreadable: boolean;
  onAdd: (c: string) => void;
  onRemove: (c: string) => void;
  onFlip?: (c: string) => void;
}) {
  const t = useT();
  return (
    <fieldset className="quorvantel-chips" aria-label={label}>
      <legend>{label}</legend>
      {unreadable ? <p>{t("ddl.columnsUnreadable")}</p> : null}
      {chosen.map((c) => (
        <span key={c.key} className="quorvantel-chip">
          {c.text}
          {onFlip && (
            <Button small onClick={() => onFlip(c.key)} label={t("ddl.flip", { column: c.key })}>
              ⇅
            </Button>
          )}
          <Button small onClick={() => onRemove(c.key)} label={t("ddl.leaveOut", { column: c.key })}>
            ×
          </Button>
        </span>
      ))}
      {!unreadable && offered.length > 0 && (
        <Select
          value=""
          placeholder={t("ddl.column.column")}
          label={t("ddl.addTo", { list: label })}
          options={[{ value: "", label: t("ddl.column.column") }, ...offered.map((c) => ({ value: c, label: c }))]}
          onChange={(v) => v && onAdd(v)}
        />
      )}
    </fieldset>
  );
}

/** The column rows of a new table: name, type, default, not null and key each, with one key for the whole table. */
function TableRows({ form, edit }: { form: ObjectForm; edit: (f: Partial<ObjectForm>) => void }) {
  const t = useT();
  const row = (i: number, p: Partial<TableRow>) =>
    edit({ rows: form.rows.map((r, j) => (j === i ? { ...r, ...p } : r)) });
  // The types given to the other rows come first: a table tends to repeat its own.
  const suggestions = (i: number) => typeSuggestions(form.rows.filter((_, j) => j !== i).map((r) => r.kind));
  return (
    <>
      {form.rows.map((r, i) => (
        <fieldset key={i} className="quorvantel-ddl-row" aria-label={t("ddl.table.row", { number: i + 1 })}>
          <TextField label={t("ddl.table.column")} value={r.column} onChange={(v) => row(i, { column: v })} mono />
          <TypeField
            label={t("ddl.table.type")}
            value={r.kind}
            onChange={(v) => row(i, { kind: v })}
            suggestions={suggestions(i)}
          />
          <TextField label={t("ddl.table.default")} value={r.default} onChange={(v) => row(i, { default: v })} mono />
          <Switch label={t("ddl.table.notNull")} checked={r.notNull} onChange={(v) => row(i, { notNull: v })} />
          <Switch label={t("ddl.table.key")} checked={isKeyRow(form, i)} onChange={(v) => edit(withKey(form, i, v))} />
          <Button small onClick={() => edit(withoutRow(form, i))}>
            {t("ddl.table.remove")}
          </Button>
        </fieldset>
      ))}
      <Button onClick={() => edit({ rows: [...form.rows, TABLE_ROW] })}>{t("ddl.table.addColumn")}</Button>
    </>
  );
}

/** The shape of a sequence: each setting left alone until given. */
function SequenceShape({ value: q, onChange }: { value: SequenceForm; onChange: (q: SequenceForm) => void }) {
  const t = useT();
  const set = (p: Partial<SequenceForm>) => onChange({ ...q, ...p });
  // A bound with "the server's own" on has no value of its own to type.
  const bounded = (label: string, text: keyof SequenceForm, own: keyof SequenceForm, ownLabel: string) => (
    <div role="group" aria-label={t(label)} className="quorvantel-ddl-row">
      {!q[own] && <TextField label={t(label)} value={q[text] as string} onChange={(v) => set({ [text]: v })} mono />}
      {q[own] && <span>{t(label)}</span>}
      <Switch label={t(ownLabel)} checked={q[own] as boolean} onChange={(v) => set({ [own]: v })} />
    </div>
  );
  return (
    <>
      <div className="quorvantel-field">
        <span>{t("ddl.sequence.kind")}</span>
        <Select
          value={q.kind}
          placeholder={t("ddl.sequence.leaveIt")}
          label={t("ddl.sequence.kind")}
          options={[{ value: "", label: t("ddl.sequence.leaveIt") }, ...SEQUENCE_KINDS]}
          onChange={(v) => set({ kind: v })}
        />
      </div>
      <TextField label={t("ddl.sequence.step")} value={q.step} onChange={(v) => set({ step: v })} mono />
      {bounded("ddl.sequence.lowest", "lowest", "lowestOwn", "ddl.sequence.own")}
      {bounded("ddl.sequence.highest", "highest", "highestOwn", "ddl.sequence.own")}
      <TextField label={t("ddl.sequence.startsAt")} value={q.startsAt} onChange={(v) => set({ startsAt: v })} mono />
      {bounded("ddl.sequence.restartAt", "restartAt", "restartFromStart", "ddl.sequence.fromStart")}
      <Segmented<Way3>
        label={t("ddl.sequence.cycles")}
        value={q.cycles}
        onChange={(v) => set({ cycles: v })}
        options={[
          { value: "leave", label: `${t("ddl.sequence.cycles")}: ${t("ddl.way3.leave")}` },
          { value: "on", label: t("ddl.way3.on") },
          { value: "off", label: t("ddl.way3.off") },
        ]}
      />
    </>
  );
}
