// A settings box with a rule: the value typed, held to the rule the row gives,
// with the reason shown while it is broken.
import { useState, type ReactNode } from "react";

/** A box that writes on leaving, when its text passes the rule; else it stays, marked, with the rule. */
export function RuledBox({
  label,
  value,
  accept,
  rule,
  alwaysRule,
  placeholder,
  mono,
  list,
  under,
  onType,
}: {
  label: string;
  value: string;
  accept: (text: string) => boolean | Promise<void>;
  /** The rule's sentence, or the sentence for the text that broke it. */
  rule: string | ((text: string) => string);
  alwaysRule?: boolean;
  placeholder?: string;
  mono?: boolean;
  list?: string;
  /** What stands under the box while its text is not refused (what the kept value comes to). */
  under?: ReactNode;
  /** Told of the text at every keystroke, before anything is written. */
  onType?: (text: string) => void;
}) {
  const [typed, setTyped] = useState<string | undefined>();
  const [bad, setBad] = useState(false);
  const text = typed ?? value;
  const leave = async () => {
    if (typed === undefined) return;
    const ok = await accept(typed);
    if (ok === false) return setBad(true);
    setTyped(undefined);
    setBad(false);
  };
  return (
    <div className={`quorvantel-field${mono ? " is-mono" : ""}`}>
      <input
        aria-label={label}
        value={text}
        placeholder={placeholder}
        aria-invalid={bad}
        list={list}
        spellCheck={false}
        onChange={(e) => (setTyped(e.target.value), setBad(false), onType?.(e.target.value))}
        onBlur={() => void leave()}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
      />
      {(bad || alwaysRule) && (
        <p className={bad ? "quorvantel-field-error" : "quorvantel-field-rule"}>
          {typeof rule === "function" ? rule(text) : rule}
        </p>
      )}
      {!bad && under}
    </div>
  );
}
