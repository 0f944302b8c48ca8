// The object dialog's compound fields: a list of chips, the rows of a new table
// and the shape of a sequence.
import { useLayoutEffect, useRef, useState, type ComponentProps } from "react";
import { ChevronDown, Plus } from "lucide-react";
import { useT } from "../../core/i18n/index";
import { Button, Menu, Segmented, Select, Switch, TextField, type MenuItem } from "../../ui/blocks";
import { TypeField } from "./type-field";
import { SEQUENCE_KINDS, TABLE_ROW, type SequenceForm, type TableRow, type Way3, type ObjectForm } from "./object-form";
import { isKeyRow, withKey, withoutRow } from "./object-change";
import { typeSuggestions } from "./column-change";

/**
 * A list of chosen columns as chips. Each chip opens a menu of what can be
 * done to it (the rows `menuOf` gives, then "Leave it out"); the "+" chip
 * opens a menu of the columns not chosen yet. When a chip goes away, the
 * caret moves to the chip now in its place, or to the last one.
 */
export function ChipList({
  label,
  chosen,
  offered,
  unreadable,
  onAdd,
  onRemove,
  menuOf,
  onPick,
}: {
  label: string;
  chosen: Array<{ key: string; text: string }>;
  offered: string[];
  unreadable: boolean;
  onAdd: (c: string) => void;
  onRemove: (c: string) => void;
  /** The rows of a chip's menu above "Leave it out", each a choice `onPick` is told of. */
  menuOf?: (c: string) => MenuItem[];
  onPick?: (c: string, row: string) => void;
}) {
  const t = useT();
  const box = useRef<HTMLFieldSetElement>(null);
  const [menu, setMenu] = useState<{ key: string; at: { x: number; y: number } } | undefined>();
  // The place of a chip that went away, for the caret to stay there.
  const gone = useRef<number | undefined>(undefined);
  useLayoutEffect(() => {
    const at = gone.current;
    if (at === undefined) return;
    gone.current = undefined;
    const chips = Array.from(box.current?.querySelectorAll<HTMLElement>("[data-chip]") ?? []);
    (chips[Math.min(at, chips.length - 1)] ?? box.current?.querySelector<HTMLElement>("[data-chip-add]"))?.focus();
  }, [chosen.length]);
  const opener = (key: string) => (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({ key, at: { x: r.left, y: r.bottom } });
  };
  const ADD = "\u0000add";
  const items: MenuItem[] =
    menu === undefined
      ? []
      : menu.key === ADD
        ? offered.map((c) => ({ id: `column:${c}`, label: c }))
        : [...(menuOf?.(menu.key) ?? []), { id: "leaveOut", label: t("ddl.chip.leaveOut") }];
  return (
    <fieldset ref={box} className="quorvantel-chips" aria-label={label}>
      <legend>{label}</legend>
      {unreadable ? <p>{t("ddl.columnsUnreadable")}</p> : null}
      {chosen.map((c) => (
        <button
          key={c.key}
          type="button"
          className="quorvantel-chip is-chosen"
          data-chip={c.key}
          aria-haspopup="menu"
          onClick={opener(c.key)}
        >
          {c.text}
          <ChevronDown size={12} aria-hidden />
        </button>
      ))}
      {!unreadable && offered.length > 0 && (
        <button
          type="button"
          className="quorvantel-chip is-add"
          data-chip-add
          aria-haspopup="menu"
          aria-label={t("ddl.addTo", { list: label })}
          onClick={opener(ADD)}
        >
          <Plus size={12} aria-hidden />
          {t("ddl.column.column")}
        </button>
      )}
      {menu && (
        <Menu
          at={menu.at}
          label={menu.key === ADD ? t("ddl.addTo", { list: label }) : menu.key}
          items={items}
          onClose={() => setMenu(undefined)}
          onChoose={(id) => {
            const key = menu.key;
            setMenu(undefined);
            if (key === ADD) return onAdd(id.slice("column:".length));
            if (id !== "leaveOut") return onPick?.(key, id);
            gone.current = chosen.findIndex((c) => c.key === key);
            onRemove(key);
          }}
        />
      )}
    </fieldset>
  );
}

/** The column rows of a new table: name, type, default, not null and key each, with one key for the whole table. */
export function TableRows({ form, edit }: { form: ObjectForm; edit: (f: Partial<ObjectForm>) => void }) {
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

/** A choice of a few options drawn under its label, which also names the group. */
export function LabelledChoice<V extends string>(props: ComponentProps<typeof Segmented<V>>) {
  return (
    <div className="quorvantel-field quorvantel-ddl-choice">
      <span aria-hidden>{props.label}</span>
      <Segmented {...props} />
    </div>
  );
}

/** Whether to leave a setting as it is or put it on or off, under the setting's name. */
export function ThreeWay({ label, value, onChange }: { label: string; value: Way3; onChange: (v: Way3) => void }) {
  const t = useT();
  return (
    <LabelledChoice<Way3>
      label={label}
      value={value}
      onChange={onChange}
      options={[
        { value: "leave", label: t("ddl.way3.leave") },
        { value: "on", label: t("ddl.way3.on") },
        { value: "off", label: t("ddl.way3.off") },
      ]}
    />
  );
}

/** The shape of a sequence: each setting left alone until given. */
export function SequenceShape({ value: q, onChange }: { value: SequenceForm; onChange: (q: SequenceForm) => void }) {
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
      <ThreeWay label={t("ddl.sequence.cycles")} value={q.cycles} onChange={(v) => set({ cycles: v })} />
    </>
  );
}
