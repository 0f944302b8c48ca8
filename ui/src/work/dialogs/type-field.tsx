// A type box with its suggestions under it: a text field that stays free to
// hold any type the server knows, and a list of likely ones that narrows as
// the person types. The list is the page's own (not the browser's datalist),
// so it looks like the rest of the window and a keyboard reaches every entry.
import { useId, useState, type KeyboardEvent } from "react";
import { ChevronDown } from "lucide-react";
import { useT } from "../../core/i18n/index";
import { matchingSuggestions } from "./column-change";

export function TypeField({
  label,
  value,
  onChange,
  suggestions,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  suggestions: string[];
}) {
  const t = useT();
  const id = useId();
  const listId = `${id}-types`;
  // "typed" narrows the list to what the box holds; "all" shows every suggestion.
  const [open, setOpen] = useState<"typed" | "all" | null>(null);
  const [active, setActive] = useState(-1);
  const shown = open === "all" ? suggestions : open === "typed" ? matchingSuggestions(suggestions, value) : [];
  const show = (how: "typed" | "all" | null) => (setOpen(how), setActive(-1));
  const choose = (s: string) => (onChange(s), show(null));
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!shown.length) return show(e.altKey || !value.trim() ? "all" : "typed");
      const step = e.key === "ArrowDown" ? 1 : -1;
      // Keys can come faster than the list is drawn again: each moves from where the last left it.
      setActive((at) => (at + step + shown.length) % shown.length);
    } else if (e.key === "Enter" && active >= 0 && shown[active] !== undefined) {
      e.preventDefault();
      choose(shown[active]);
    } else if (e.key === "Escape" && shown.length) {
      // The list closes; the dialog around it stays.
      e.preventDefault();
      e.stopPropagation();
      show(null);
    }
  };
  return (
    <div className="quorvantel-field is-mono quorvantel-type-field">
      <label htmlFor={id}>{label}</label>
      <div className="quorvantel-type-box">
        <input
          id={id}
          value={value}
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={shown.length > 0}
          aria-controls={listId}
          aria-activedescendant={active >= 0 && shown[active] !== undefined ? `${listId}-${active}` : undefined}
          onChange={(e) => (onChange(e.target.value), show("typed"))}
          onKeyDown={key}
          onBlur={() => show(null)}
        />
        <button
          type="button"
          tabIndex={-1}
          aria-label={t("ddl.types.show", { field: label })}
          aria-controls={listId}
          aria-expanded={open === "all"}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => show(open === "all" ? null : "all")}
        >
          <ChevronDown size={14} aria-hidden />
        </button>
      </div>
      {shown.length > 0 && (
        <ul
          id={listId}
          role="listbox"
          aria-label={t("ddl.types.list", { field: label })}
          className="quorvantel-select-list"
        >
          {shown.map((s, i) => (
            <li
              key={s}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === active}
              className={i === active ? "is-active" : undefined}
              // Chosen before the box loses the caret, which would close the list first.
              onMouseDown={(e) => (e.preventDefault(), choose(s))}
            >
              {s}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
