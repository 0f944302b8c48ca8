// The object dialog: every other structure change of the tree (create, rename,
// comment, remove, grants, sequences), previewed before it runs.
import { useEffect, useState } from "react";
import { atom, useAtom } from "jotai";
import type { TreeNode } from "../../bindings/types";
import { commands, QueryError } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { Button, Dialog, Select, Switch, TextField } from "../../ui/blocks";
import { TypeField } from "./type-field";
import "../../styles/ddl.css";
import { runsOutsideTransaction, type Work } from "../state";
import {
  ROLE_ATTRIBUTES,
  TABLE_STATES,
  initialText,
  OBJECT_FORM,
  ordersKeys,
  PRIVILEGES,
  titleName,
  type ObjectForm,
  type Request,
} from "./object-form";
import { CHIP_ROWS, chipMarked, chipPicked, chipText, refreshPath, type ChipRow } from "./ddl";
import { objectChange, objectValid } from "./object-change";
import { typeSuggestions } from "./column-change";
import { ChipList, LabelledChoice, SequenceShape, TableRows, ThreeWay } from "./object-fields";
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
import { useLatestAsk } from "../../ui/latest";

/** The request of the object change dialog. */
export const objectDialogAtom = atom<Request | undefined>(undefined);

export const VERB_BUTTON: Record<string, string> = {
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

export const TEXT_LABEL: Record<string, string> = {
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

// The verbs whose one text field is a new name, which Enter applies.
const RENAMES: readonly string[] = ["rename", "renameIndex", "renameConstraint"];

// The verbs whose one text field stands after a field of their form, not at the top.
const TEXT_AFTER_FORM: readonly string[] = ["comment", "attachPartition", "renameEnumValue", "renameTypeAttribute"];

export function ObjectDialog({ work }: { work: Work }) {
  const t = useT();
  const [request, setRequest] = useAtom(objectDialogAtom);
  const [form, setForm] = useState<ObjectForm>(OBJECT_FORM);
  // The table's columns for an index: none while they are being read, null when they could not be.
  const [columns, setColumns] = useState<string[] | undefined | null>(undefined);
  // The lists a form offers: none while they are being read, null when they could not be.
  const [roles, setRoles] = useState<string[] | undefined | null>(undefined);
  // The type's members: none while they are being read, null when they could not be.
  const [members, setMembers] = useState<string[] | undefined | null>(undefined);
  const [parents, setParents] = useState<string[] | undefined | null>(undefined);
  const [schemas, setSchemas] = useState<string[] | undefined | null>(undefined);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [dependentsRefused, setDependentsRefused] = useState(false);
  const [notices, setNotices] = useState<string[]>([]);
  const { preview, ask, clear } = usePreview(request?.session);
  const tx = useOpenTransaction(work, request?.session);
  const stoppable = useStoppableChange(request?.session);
  const listsAsk = useLatestAsk();
  // The form as the request opened it: anything else is a draft that closing would drop.
  const [start, setStart] = useState<ObjectForm>(OBJECT_FORM);
  const [leaving, setLeaving] = useState(false);
  // The form a request opens with is in place when the dialog first draws it:
  // the dialog puts the caret in the first box and selects its text then, so
  // a name put there afterwards would stand unselected before the caret.
  const [formFor, setFormFor] = useState<Request | undefined>(undefined);
  if (formFor !== request) {
    setFormFor(request);
    const opened = request ? { ...OBJECT_FORM, text: initialText(request) } : OBJECT_FORM;
    setForm(opened);
    setStart(opened);
  }

  useEffect(() => {
    (setError(undefined), setNotices([]), setDependentsRefused(false), setLeaving(false), stoppable.reset(), clear());
    (setColumns(undefined), setRoles(undefined), setMembers(undefined), setParents(undefined), setSchemas(undefined));
    // The lists of an earlier request may still be on their way: only this request's are taken.
    const current = listsAsk.begin();
    if (!request) return;
    ask(objectChange(request, { ...OBJECT_FORM, text: initialText(request) }));
    const s = request.session;
    if (request.verb === "createIndex")
      void columnsOf(s, request.path).then((c) => current() && setColumns(c ? c.map((x) => x.name) : null));
    if (request.verb === "addGrant")
      void commands
        .treeChildren({ sessionId: s, path: [request.path[0], "roles"] })
        .then((r) => current() && setRoles(r.ok ? r.value.map((n) => n.name) : null));
    const named = (path: string[], kind: string, keep: (n: TreeNode) => boolean = () => true) =>
      commands
        .treeChildren({ sessionId: s, path })
        .then((r) => (r.ok ? r.value.filter((n) => n.kind === kind && keep(n)).map((n) => n.name) : null));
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
        .then((r) => current() && setMembers(r.ok ? r.value : null));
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
    (setForm(next), setError(undefined), setDependentsRefused(false), stoppable.forget());
    ask(objectChange(request, next));
  };
  const apply = async (f: ObjectForm = form) => {
    const c = objectChange(request, f);
    if (!c || !objectValid(request, f) || applying) return;
    (setApplying(true), setError(undefined), stoppable.reset());
    const r = await work.applyStructureChange(request.session, c, refreshPath(request, f), stoppable.begun);
    setApplying(false);
    if (stoppable.answered(r)) return setDependentsRefused(false);
    if (!r.ok) {
      setDependentsRefused(r.error instanceof QueryError && r.error.sqlstate === "2BP01");
      return setError(r.error.message);
    }
    // Done: what the server refused before no longer stands.
    setDependentsRefused(false);
    work.structureDone(r.value.sent);
    if (c.change === "renameRelation")
      work.console.followRename({ schema: c.schema, table: null, from: c.relation, to: c.to.trim() });
    if (r.value.notices.length) setNotices(r.value.notices);
    else close();
  };
  const name = titleName(request);
  const button = VERB_BUTTON[request.verb] ?? "create";
  const textLabel = TEXT_LABEL[request.verb];
  const textBox = textLabel ? (
    <TextField label={t(`ddl.field.${textLabel}`)} value={form.text} onChange={(v) => edit({ text: v })} mono />
  ) : null;
  // Enter applies only from a new name, where the one box is the whole change;
  // in a form of several fields it would send what is not finished yet.
  const textField = RENAMES.includes(request.verb) ? (
    <form onSubmit={(e) => (e.preventDefault(), void apply())}>{textBox}</form>
  ) : (
    textBox
  );
  // A choice sits in a plain box, not a <label>: a label hands every click inside it,
  // the click on an option too, to the choice's button, which opens the list again.
  const choice = (
    label: string,
    value: string,
    list: string[] | undefined | null,
    unreadable: string,
    onChange: (v: string) => void,
  ) =>
    // Its sentence only once the read has failed; while it is under way the choice stands, empty.
    list !== null ? (
      <div className="quorvantel-field">
        <span>{t(label)}</span>
        <Select
          value={value}
          placeholder={t("ddl.chooseOne")}
          label={t(label)}
          options={[{ value: "", label: t("ddl.chooseOne") }, ...(list ?? []).map((m) => ({ value: m, label: m }))]}
          onChange={onChange}
        />
      </div>
    ) : (
      <p>{t(unreadable)}</p>
    );
  // The choice stands while the members are read, so the caret put in it stays there when they come.
  const member = (label: string) =>
    members !== null ? (
      <div className="quorvantel-field">
        <span>{t(label)}</span>
        <Select
          value={form.member}
          placeholder={t("ddl.chooseOne")}
          label={t(label)}
          options={[{ value: "", label: t("ddl.chooseOne") }, ...(members ?? []).map((m) => ({ value: m, label: m }))]}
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
          {/* While the change waits or runs, the dialog's way out stops it. */}
          {applying ? (
            <Button disabled={stoppable.stopAsked} title={t("ddl.stopTip")} onClick={stoppable.stop}>
              {stoppable.stopAsked ? t("ddl.stopping") : t("ddl.stop")}
            </Button>
          ) : (
            <Button onClick={leave}>{t("ddl.close")}</Button>
          )}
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
      {textLabel && !TEXT_AFTER_FORM.includes(request.verb) && textField}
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
            chosen={form.columns.map((c) => ({
              key: c.column,
              text: ordersKeys(form.method) ? chipText(c) : c.column,
            }))}
            offered={(columns ?? []).filter((c) => !form.columns.some((x) => x.column === c))}
            unreadable={columns === null}
            onAdd={(c) => edit({ columns: [...form.columns, { column: c, descending: false, nullsFirst: false }] })}
            menuOf={(c) => {
              const x = form.columns.find((y) => y.column === c);
              return x && ordersKeys(form.method)
                ? CHIP_ROWS.map((row) => ({ id: row, label: t(`ddl.chip.${row}`), checked: chipMarked(x, row) }))
                : [];
            }}
            onPick={(c, row) =>
              edit({
                columns: form.columns.map((x) => (x.column === c ? chipPicked(x, row as ChipRow) : x)),
              })
            }
            onRemove={(c) => edit({ columns: form.columns.filter((x) => x.column !== c) })}
          />
          <ChipList
            label={t("ddl.field.include")}
            chosen={form.include.map((c) => ({ key: c, text: c }))}
            offered={(columns ?? []).filter((c) => !form.include.includes(c))}
            unreadable={columns === null}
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
          {roles !== null ? (
            <div className="quorvantel-field">
              <span>{t("ddl.field.to")}</span>
              <Select
                value={form.role}
                placeholder={t("ddl.chooseRole")}
                label={t("ddl.field.to")}
                options={[
                  { value: "", label: t("ddl.chooseRole") },
                  ...(roles ?? []).map((r) => ({ value: r, label: r })),
                ]}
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
        <div className="quorvantel-ddl-switches">
          {ROLE_ATTRIBUTES.map((a) => (
            <Switch
              key={a}
              label={t(`ddl.state.${a}`)}
              checked={form.roleSwitches[a]}
              onChange={(v) => edit({ roleSwitches: { ...form.roleSwitches, [a]: v } })}
            />
          ))}
        </div>
      )}
      {(request.verb === "addIdentity" || request.verb === "setIdentity") && (
        <LabelledChoice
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
          <LabelledChoice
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
      {/* The value or field to rename comes first, then its new name. */}
      {request.verb === "renameEnumValue" && (
        <>
          {member("ddl.field.value")}
          {textField}
        </>
      )}
      {request.verb === "renameTypeAttribute" && (
        <>
          {member("ddl.field.field")}
          {textField}
        </>
      )}
      {request.verb === "dropTypeAttribute" && member("ddl.field.field")}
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
        <TextField label={t("ddl.field.bound")} value={form.bound} onChange={(v) => edit({ bound: v })} mono />
      )}
      {request.verb === "attachPartition" && (
        <>
          {choice("ddl.field.parent", form.parent, parents, "ddl.parentsUnreadable", (v) => edit({ parent: v }))}
          {textField}
        </>
      )}
      {request.verb === "moveExtension" &&
        choice("ddl.field.schema", form.schema, schemas, "ddl.schemasUnreadable", (v) => edit({ schema: v }))}
      {request.verb === "setSequence" && (
        <SequenceShape value={form.sequence} onChange={(q) => edit({ sequence: q })} />
      )}
      {(request.verb === "setTableState" || request.verb === "alterRole") &&
        (request.verb === "setTableState" ? TABLE_STATES : ROLE_ATTRIBUTES).map((k) => (
          <ThreeWay
            key={k}
            label={t(`ddl.state.${k}`)}
            value={form.states[k] ?? "leave"}
            onChange={(v) => edit({ states: { ...form.states, [k]: v } })}
          />
        ))}
      {request.verb === "remove" && <p className="is-danger">{t("ddl.removeWarning")}</p>}
      {preview && <WhatWillRun preview={preview} work={work} />}
      {/* A change the server runs only outside a transaction is refused inside one, in its own words. */}
      <TransactionNote state={change && runsOutsideTransaction(change) ? undefined : tx} />
      <ChangeStopped session={request.session} busy={applying} stopped={stoppable.stopped} />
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
            // What will run says cascade before it runs.
            const f = { ...form, dependents: "remove" as const };
            setForm(f);
            ask(objectChange(request, f));
            void apply(f);
          }}
        >
          {t("ddl.dropEverything")}
        </Button>
      )}
    </Dialog>
  );
}
