// The parts of a connection form that the brokers window shares: a field with
// its label and hint, the TLS choice and the form's foot.
import { useRef, type ReactNode } from "react";
import type { TlsMode } from "../../bindings/types";
import { useT } from "../../core/i18n/index";
import { Button, Segmented, Spinner } from "../../ui/blocks";
import { type TlsChoice } from "./draft";

/** The encryption block of a connection or broker form: the three modes, the mode's note, its problem and the CA file. */
export function TlsChoiceBlock({
  tls,
  noteKey,
  problem,
  onLeave,
  onMode,
  onCaFile,
  onPick,
}: {
  tls: TlsMode;
  noteKey: (mode: TlsChoice) => string;
  problem: (field: string) => string | undefined;
  onLeave: (name: string, changed: boolean) => void;
  onMode: (mode: TlsChoice) => void;
  onCaFile: (caFile: string | null) => void;
  onPick: () => void;
}) {
  const t = useT();
  const caFile = tls.mode === "verify" ? tls.data.caFile : null;
  return (
    <div className="quorvantel-tls" data-field="tls">
      <p className="quorvantel-caption">{t("form.tlsLabel")}</p>
      <Segmented
        label={t("form.tlsLabel")}
        value={tls.mode as TlsChoice}
        onChange={onMode}
        options={(["off", "encrypt", "verify"] as TlsChoice[]).map((m) => ({ value: m, label: t(`form.tls.${m}`) }))}
      />
      <p className="quorvantel-note">{t(noteKey(tls.mode as TlsChoice))}</p>
      {problem("tls") && <p className="quorvantel-field-error">{problem("tls")}</p>}
      {tls.mode === "verify" && (
        <div className="quorvantel-form-row">
          <Field
            name="tlsCaFile"
            label={t("form.caFile")}
            value={caFile ?? ""}
            problem={problem("tlsCaFile")}
            onLeave={onLeave}
            width="wide"
            onChange={(v) => onCaFile(v === "" ? null : v)}
          >
            <p className="quorvantel-note">{t("form.caFileNote")}</p>
          </Field>
          <Button onClick={onPick}>{t("form.chooseCa")}</Button>
        </div>
      )}
    </div>
  );
}

/** The foot of a connection or broker form: the test verdict, Test, Cancel and Save. */
export function FormFoot({
  verdict,
  onTest,
  onCancel,
}: {
  verdict: { state: "trying" | "reached" | "refused"; text: string } | undefined;
  onTest: () => void;
  onCancel?: () => void;
}) {
  const t = useT();
  return (
    <footer className="quorvantel-form-foot">
      {verdict && (
        <p
          role="status"
          className={verdict.state === "reached" ? "is-good" : verdict.state === "trying" ? "" : "is-bad"}
        >
          {verdict.state === "trying" && <Spinner />}
          {verdict.state === "reached" && "✓ "}
          {verdict.text}
        </p>
      )}
      <Button disabled={verdict?.state === "trying"} onClick={onTest}>
        {t("form.test")}
      </Button>
      {onCancel && <Button onClick={onCancel}>{t("form.cancel")}</Button>}
      <Button look="primary" type="submit">
        {t("form.save")}
      </Button>
    </footer>
  );
}

export function Field({
  name,
  label,
  value,
  onChange,
  problem,
  onLeave,
  type = "text",
  width = "middle",
  children,
  inputRef,
}: {
  name: string;
  label: string;
  value: string;
  onChange: (v: string) => void;
  problem?: string;
  onLeave: (name: string, changed: boolean) => void;
  type?: string;
  width?: string;
  children?: ReactNode;
  inputRef?: React.Ref<HTMLInputElement>;
}) {
  const entered = useRef(value);
  return (
    <div className={`quorvantel-field is-${width}`} data-field={name}>
      <label>
        {label}
        <input
          ref={inputRef}
          type={type}
          value={value}
          aria-invalid={!!problem}
          min={type === "number" ? 1 : undefined}
          max={type === "number" ? 65535 : undefined}
          onFocus={() => (entered.current = value)}
          onChange={(e) => onChange(e.target.value)}
          onBlur={(e) => onLeave(name, e.target.value !== entered.current)}
        />
      </label>
      {children}
      {problem && <p className="quorvantel-field-error">{problem}</p>}
    </div>
  );
}

export const portValue = (v: string) => (v === "" ? NaN : Number(v));

export const schemeInForce = (): "light" | "dark" => {
  const set = document.documentElement.getAttribute("data-color-scheme");
  if (set === "light" || set === "dark") return set;
  return window.matchMedia?.("(prefers-color-scheme: dark)").matches ? "dark" : "light";
};
