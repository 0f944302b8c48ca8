// The brokers window: the stored message brokers beside the form of one of
// them, with its addresses, encryption, credentials and schema registry, the
// test line, and the delete question above the form.
import { useEffect, useState } from "react";
import { useAtom } from "jotai";
import { Plus, Trash2, X } from "lucide-react";
import type { BrokerDraft } from "../../bindings/types";
import { on, commands, vaultLocked } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { openProjectAtom, projectName, projectsAtom, storedBrokersAtom } from "../../core/state/store";
import { Button, KindMark, Segmented, Switch, Toolbar } from "../../ui/blocks";
import { useLatestAsk } from "../../ui/latest";
import { Field, FormFoot, TlsChoiceBlock, UnlockPanel } from "../connections";
import {
  addAddress,
  BROKER_KINDS,
  brokerProblems,
  brokerSecrets,
  changeBrokerKind,
  editAddress,
  editRegistry,
  fromStoredBroker,
  newBrokerDraft,
  removeAddress,
  withBrokerTls,
} from "./broker-draft";

type Verdict = { state: "idle" } | { state: "trying" } | { state: "reached" } | { state: "refused"; message: string };

export function BrokersPage({ onCancel }: { onCancel?: () => void }) {
  const t = useT();
  const [brokers, setBrokers] = useAtom(storedBrokersAtom);
  const [project, setProject] = useAtom(openProjectAtom);
  const [projects, setProjects] = useAtom(projectsAtom);
  const [draft, setDraft] = useState<BrokerDraft>(() => newBrokerDraft(project));
  const [password, setPassword] = useState("");
  const [registryPassword, setRegistryPassword] = useState("");
  const [visited, setVisited] = useState<Set<string>>(new Set());
  const [attempted, setAttempted] = useState(false);
  const [verdict, setVerdictRaw] = useState<Verdict>({ state: "idle" });
  const [error, setError] = useState<string | undefined>();
  const [deleting, setDeleting] = useState<string | undefined>();
  /** A save refused because the vault is locked: the unlock question stands in the form until it opens. */
  const [lockedSave, setLockedSave] = useState(false);

  // Asked again before the answer came: only the latest test's verdict and the latest list are drawn.
  const tests = useLatestAsk();
  const reads = useLatestAsk();
  const refresh = async () => {
    const latest = reads.begin();
    const r = await commands.listBrokers();
    if (latest() && r.ok && Array.isArray(r.value)) setBrokers(r.value);
  };
  useEffect(() => {
    void refresh();
    void commands.listProjects().then((r) => r.ok && Array.isArray(r.value) && setProjects(r.value));
    void commands.getOpenProject().then((r) => r.ok && typeof r.value === "string" && setProject(r.value));
    const offs = [on<string>("open-project-changed", (p) => setProject(p))];
    return () => void offs.forEach((o) => void o.then((off) => off()));
  }, []);

  /** Puts a draft in the form with nothing typed, visited or tried yet. */
  const take = (d: BrokerDraft) => {
    tests.drop();
    setDraft(d);
    setPassword("");
    setRegistryPassword("");
    setVisited(new Set());
    setAttempted(false);
    setVerdictRaw({ state: "idle" });
  };
  const edit = (d: BrokerDraft) => setDraft(d);
  /** Cancel throws the draft away: the form goes back to the stored broker (or a new one) before the window closes. */
  const cancel = () => {
    const stored = brokers.find((b) => b.id === draft.id);
    take(stored ? fromStoredBroker(stored) : newBrokerDraft(project));
    setError(undefined);
    setLockedSave(false);
    onCancel?.();
  };
  const chosen = brokers.find((b) => b.id === draft.id);
  const found = brokerProblems(draft);
  const shown = (f: string) => attempted || visited.has(f);
  const problem = (f: string) => (shown(f) && found[f] ? t(found[f]) : undefined);
  const visit = (...fs: string[]) => setVisited((v) => new Set([...v, ...fs]));
  const leave = (f: string, changed: boolean) => changed && visit(f);
  const secrets = () => brokerSecrets({ password, registryPassword });
  const ready = () => (setAttempted(true), Object.keys(found).length === 0);
  const withProject = () => (draft.id === null ? { ...draft, projectId: project } : draft);

  const test = async () => {
    if (!ready()) return;
    setVerdictRaw({ state: "trying" });
    const latest = tests.begin();
    const r = await commands.testBroker({ draft: withProject(), given: secrets() });
    if (!latest()) return;
    setVerdictRaw(r.ok ? { state: "reached" } : { state: "refused", message: r.error.message });
  };
  const save = async () => {
    if (!ready()) return;
    const r = await commands.saveBroker({ draft: withProject(), given: secrets() });
    if (!r.ok && vaultLocked(r.error)) return (setError(undefined), setLockedSave(true));
    if (!r.ok) return setError(r.error.message);
    setError(undefined);
    setLockedSave(false);
    await refresh();
    setDraft(fromStoredBroker(r.value));
    setPassword("");
    setRegistryPassword("");
  };
  const remove = async (id: string) => {
    setDeleting(undefined);
    const r = await commands.deleteBroker({ connectionId: id });
    if (!r.ok) setError(r.error.message);
    else (setError(undefined), await refresh());
    take(newBrokerDraft(project));
  };
  const pickCa = async () => {
    const r = await commands.pickOpenPath();
    if (!r.ok) return setError(r.error.message);
    if (!r.value) return;
    visit("tlsCaFile");
    edit({ ...draft, tls: { mode: "verify", data: { caFile: r.value } } });
  };

  const asked = brokers.find((b) => b.id === deleting);
  const onlyOne = draft.endpoints.length <= 1;
  // Every address problem that holds, at once: mending one should not uncover the next.
  const addressProblems = ["endpoints", "host", "port"].map(problem).filter((m) => m !== undefined);
  const registryProblem = problem("registryUrl") ?? problem("registryInTheClear");
  const verdictShown =
    verdict.state === "idle"
      ? undefined
      : {
          state: verdict.state,
          text:
            verdict.state === "trying"
              ? t("form.trying")
              : verdict.state === "reached"
                ? t("brokers.reached")
                : verdict.message,
        };

  return (
    <div className="quorvantel-connections">
      <nav className="quorvantel-conn-list" aria-label={t("brokers.list")}>
        <Toolbar label={t("brokers.tools")}>
          <Button look="glyph" icon={Plus} label={t("brokers.add")} onClick={() => take(newBrokerDraft(project))} />
          <Button
            look="glyph"
            icon={Trash2}
            label={t("brokers.delete")}
            title={chosen ? undefined : t("brokers.chooseFirst")}
            aria-disabled={!chosen}
            onClick={() => chosen && setDeleting(chosen.id)}
          />
        </Toolbar>
        {brokers.length === 0 ? (
          <p>{t("brokers.none")}</p>
        ) : (
          brokers.map((b) => (
            <button
              key={b.id}
              type="button"
              className="quorvantel-conn-row"
              aria-current={b.id === draft.id ? "true" : undefined}
              onClick={() => take(fromStoredBroker(b))}
            >
              <KindMark kind={b.kind} />
              <span>{b.name}</span>
            </button>
          ))
        )}
      </nav>
      <form
        className="quorvantel-conn-form"
        onSubmit={(e) => (e.preventDefault(), void save())}
        aria-label={chosen?.name ?? t("brokers.titleNew")}
        noValidate
      >
        <div className="quorvantel-conn-form-body">
          <header className="quorvantel-form-head">
            <h2>{chosen?.name ?? t("brokers.titleNew")}</h2>
            <span className="is-muted">
              {t("brokers.project")}: {projectName(projects, draft.id === null ? project : draft.projectId)}
            </span>
          </header>
          {lockedSave && (
            <UnlockPanel nested note={t("brokers.saveLocked")} onOpened={() => (setLockedSave(false), void save())} />
          )}
          {asked && (
            <div className="quorvantel-banner is-bad" role="alert">
              <p>{t("brokers.deleteAsk", { name: asked.name })}</p>
              <Button look="ghost" onClick={() => void remove(asked.id)}>
                {t("brokers.deleteGo")}
              </Button>
              <Button autoFocus onClick={() => setDeleting(undefined)}>
                {t("brokers.deleteKeep")}
              </Button>
            </div>
          )}
          <div className="quorvantel-conn-page">
            <p className="quorvantel-caption">{t("brokers.product")}</p>
            <Segmented
              look="cards"
              label={t("brokers.product")}
              value={draft.kind}
              options={BROKER_KINDS.map(({ kind }) => ({
                value: kind,
                label: t(`brokers.kind.${kind}`),
                mark: <KindMark kind={kind} />,
              }))}
              onChange={(kind) => (tests.drop(), edit(changeBrokerKind(draft, kind)), setVerdictRaw({ state: "idle" }))}
            />
            <div className="quorvantel-form-row">
              <Field
                name="name"
                label={t("brokers.name")}
                value={draft.name}
                onChange={(v) => edit({ ...draft, name: v })}
                problem={problem("name")}
                onLeave={leave}
                width="wide"
              />
            </div>
            <Switch
              checked={draft.production}
              onChange={(v) => edit({ ...draft, production: v })}
              label={t("form.production")}
            />

            <fieldset className="quorvantel-broker-addresses" aria-label={t("brokers.addresses")}>
              <legend className="quorvantel-caption">{t("brokers.addresses")}</legend>
              {draft.endpoints.map((e, i) => (
                <div key={i} className="quorvantel-form-row" data-address={i}>
                  <Field
                    name={`host-${i}`}
                    label={t("brokers.host")}
                    value={e.host}
                    onChange={(v) => edit(editAddress(draft, i, { host: v }))}
                    onLeave={(_, changed) => changed && visit("host", "endpoints")}
                  />
                  <Field
                    name={`port-${i}`}
                    label={t("brokers.port")}
                    value={String(e.port)}
                    onChange={(v) => edit(editAddress(draft, i, { port: v }))}
                    onLeave={(_, changed) => changed && visit("port")}
                    type="number"
                    width="port"
                  />
                  <Button
                    look="glyph"
                    icon={X}
                    label={t("brokers.removeAddress")}
                    aria-disabled={onlyOne}
                    title={onlyOne ? t("brokers.problem.endpoints") : undefined}
                    onClick={() => !onlyOne && edit(removeAddress(draft, i))}
                  />
                </div>
              ))}
              {addressProblems.map((m) => (
                <p key={m} className="quorvantel-field-error">
                  {m}
                </p>
              ))}
              <Button small onClick={() => edit(addAddress(draft))}>
                {t("brokers.addAddress")}
              </Button>
            </fieldset>

            <TlsChoiceBlock
              tls={draft.tls}
              noteKey={(m) => `brokers.tlsNote.${m}`}
              problem={problem}
              onLeave={leave}
              onMode={(m) => (visit("tls"), edit(withBrokerTls(draft, m)))}
              onCaFile={(caFile) => edit({ ...draft, tls: { mode: "verify", data: { caFile } } })}
              onPick={() => void pickCa()}
            />

            <fieldset className="quorvantel-broker-credentials" aria-label={t("brokers.credentials")}>
              <legend className="quorvantel-caption">{t("brokers.credentials")}</legend>
              <div className="quorvantel-form-row">
                <Field
                  name="username"
                  label={t("brokers.user")}
                  value={draft.username}
                  onChange={(v) => edit({ ...draft, username: v })}
                  onLeave={leave}
                  width="short"
                />
                <Field
                  name="password"
                  label={t("brokers.password")}
                  value={password}
                  onChange={setPassword}
                  onLeave={leave}
                  type="password"
                  width="short"
                />
              </div>
              {(draft.kind === "rabbit" || draft.virtualHost !== "") && (
                <div className="quorvantel-form-row">
                  <Field
                    name="virtualHost"
                    label={t("brokers.virtualHost")}
                    value={draft.virtualHost}
                    onChange={(v) => edit({ ...draft, virtualHost: v })}
                    problem={problem("virtualHost")}
                    onLeave={leave}
                  >
                    <p className="quorvantel-note">{t("brokers.virtualHostNote")}</p>
                  </Field>
                </div>
              )}
              <p className="quorvantel-note">{t("brokers.credentialsNote")}</p>
            </fieldset>

            <fieldset className="quorvantel-broker-registry" aria-label={t("brokers.registry")}>
              <legend className="quorvantel-caption">{t("brokers.registry")}</legend>
              <div className="quorvantel-form-row">
                <Field
                  name="registryUrl"
                  label={t("brokers.registryUrl")}
                  value={draft.registry?.url ?? ""}
                  onChange={(v) => edit(editRegistry(draft, { url: v }))}
                  problem={registryProblem}
                  onLeave={(_, changed) => changed && visit("registryUrl", "registryInTheClear")}
                  width="wide"
                />
              </div>
              <div className="quorvantel-form-row">
                <Field
                  name="registryUser"
                  label={t("brokers.registryUser")}
                  value={draft.registry?.username ?? ""}
                  onChange={(v) => edit(editRegistry(draft, { username: v }))}
                  onLeave={leave}
                  width="short"
                />
                <Field
                  name="registryPassword"
                  label={t("brokers.registryPassword")}
                  value={registryPassword}
                  onChange={setRegistryPassword}
                  onLeave={leave}
                  type="password"
                  width="short"
                />
              </div>
              <p className="quorvantel-note">{t("brokers.registryNote")}</p>
            </fieldset>
          </div>
          {error && (
            <p role="alert" className="quorvantel-banner is-bad">
              {error}
            </p>
          )}
        </div>
        <FormFoot verdict={verdictShown} onTest={() => void test()} onCancel={onCancel && cancel} />
      </form>
    </div>
  );
}
