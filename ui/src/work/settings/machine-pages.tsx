// The two machine pages of the settings window. "This machine" runs the
// sharing listener and manages the devices that read this machine;
// "Machines" is the other way round: the machines this window reads, and
// pairing with one after a person has compared its fingerprint.
import { useEffect, useRef, useState } from "react";
import type { PairedMachine } from "../../bindings/types";
import { currentLanguage, drawnPlainly, useT } from "../../core/i18n/index";
import { commands, type Result, localise, vaultLocked } from "../../core/ipc";
import { Button, Switch } from "../../ui/blocks";
import { useLatestAsk } from "../../ui/latest";
import { UnlockPanel } from "../connections";
import "../../styles/machines.css";

type Translate = ReturnType<typeof useT>;

interface Device {
  id: string;
  name: string;
  paired_at: string | null;
  last_seen: string | null;
  may_write: boolean;
  open: string[];
}

interface SharingState {
  reachable_at: string | null;
  fingerprint: string | null;
  code: string | null;
  devices: Device[];
  offer_ended: { why: "paired" | "expired" | "tries_spent" | "withdrawn"; at: string } | null;
  wrong_codes: Array<{ address: string; tries: number }>;
}

/**
 * What the owner is told of the latest pairing code: why it ended, and from
 * which addresses wrong codes came (each with how many it sent), or nothing
 * while a code is on the screen and nobody has sent a wrong one.
 */
export function offerSentence(
  state: Pick<SharingState, "code" | "offer_ended" | "wrong_codes">,
  t: Translate,
): string | undefined {
  const wrong = state.wrong_codes ?? [];
  // An offer takes three wrong codes at the most, so every address is named.
  const addresses = wrong.map((w) => `${w.address} (${w.tries})`).join(", ");
  if (state.code) return wrong.length > 0 ? t("tm.wrongSoFar", { addresses }) : undefined;
  const ended = state.offer_ended;
  if (!ended) return undefined;
  const why = t(`tm.ended.${ended.why}`);
  return wrong.length > 0 ? `${why} ${t("tm.wrongFrom", { addresses })}` : why;
}

/** The port a listening address names: the text after its last colon. */
export function portOf(reachableAt: string): string {
  return reachableAt.slice(reachableAt.lastIndexOf(":") + 1);
}

/** A time of the sharing records (milliseconds as text) in the interface language. */
export function localTime(ms: string | null, missing: string): string {
  if (ms === null || !/^\d+$/.test(ms)) return missing;
  return new Date(Number(ms)).toLocaleString(currentLanguage() ?? "en");
}

export function ThisMachinePage({ t }: { t: Translate }) {
  const [state, setState] = useState<SharingState | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [port, setPort] = useState("7373");
  // Every sharing command answers the whole state: the latest one's is drawn,
  // and the refresh waits while a person's own ask is under way (a reading
  // taken before a Stop that answers after it would draw the listener on).
  const asks = useLatestAsk();
  const asking = useRef(0);

  const run = async (ask: () => Promise<Result<SharingState>>, byPerson = true) => {
    const latest = asks.begin();
    if (byPerson) asking.current++;
    const r = await ask();
    if (byPerson) asking.current--;
    if (!latest()) return;
    if (r.ok) (setState(r.value), setError(undefined));
    else setError(localise(r.error.message));
  };
  useEffect(() => void run(() => commands.sharingState(), false), []);
  const listening = state?.reachable_at ?? null;
  useEffect(() => {
    if (!listening) return;
    const beat = setInterval(() => asking.current === 0 && void run(() => commands.sharingState(), false), 2000);
    return () => clearInterval(beat);
  }, [listening]);

  const start = () => void run(() => commands.startSharing({ port: Number(port) }));
  const stop = () => {
    if (listening) setPort(portOf(listening));
    void run(() => commands.stopSharing());
  };
  return (
    <div className="quorvantel-machine-page" data-page="sharing">
      <p className="quorvantel-settings-note" role="note">
        {t("tm.warning")}
      </p>
      <h3>{t("tm.listener")}</h3>
      <div className="quorvantel-machine-row">
        <label>
          <span>{t("tm.port")}</span>
          <input
            className="quorvantel-input"
            inputMode="numeric"
            aria-label={t("tm.port")}
            disabled={!!listening}
            value={listening ? portOf(listening) : port}
            onChange={(e) => setPort(e.target.value)}
          />
        </label>
        {listening ? (
          <Button onClick={stop}>{t("tm.stop")}</Button>
        ) : (
          <Button look="primary" onClick={start}>
            {t("tm.start")}
          </Button>
        )}
        <span role="status">{t(listening ? "tm.on" : "tm.off")}</span>
      </div>
      {listening && state && (
        <dl className="quorvantel-machine-facts">
          <dt>{t("tm.address")}</dt>
          <dd>
            <code data-fact="address">{listening}</code> <span>{t("tm.addressAbout")}</span>
          </dd>
          <dt>{t("tm.browser")}</dt>
          <dd>
            <code data-fact="browser">{`https://${listening}`}</code> <span>{t("tm.browserAbout")}</span>
          </dd>
          <dt>{t("tm.fingerprint")}</dt>
          <dd>
            <code data-fact="fingerprint">{state.fingerprint}</code> <span>{t("tm.fingerprintAbout")}</span>
          </dd>
          <dt>{t("tm.code")}</dt>
          <dd>
            {state.code ? (
              <>
                <code data-fact="code" className="quorvantel-machine-code">
                  {state.code}
                </code>
                <Button small onClick={() => void run(() => commands.withdrawPairing())}>
                  {t("tm.hide")}
                </Button>
              </>
            ) : (
              <Button small onClick={() => void run(() => commands.offerPairing())}>
                {t("tm.showCode")}
              </Button>
            )}
            <span> {t("tm.codeAbout")}</span>
            {offerSentence(state, t) && (
              <p className="quorvantel-machine-about" data-fact="offer">
                {offerSentence(state, t)}
              </p>
            )}
          </dd>
        </dl>
      )}
      <h3>{t("tm.devices")}</h3>
      {!state || state.devices.length === 0 ? (
        <p>{t("tm.noDevices")}</p>
      ) : (
        <ul className="quorvantel-machine-list">
          {state.devices.map((d) => (
            <li key={d.id} data-device={d.id}>
              <strong className="quorvantel-machine-name">{drawnPlainly(d.name)}</strong>
              <span className="quorvantel-machine-when">
                {[
                  t("tm.paired", { at: localTime(d.paired_at, t("tm.notKnown")) }),
                  t("tm.lastSeen", { at: localTime(d.last_seen, t("tm.never")) }),
                  ...(d.open.length > 0 ? [t("tm.reading", { connections: d.open.join(", ") })] : []),
                ].join(" · ")}
              </span>
              <Button small onClick={() => void run(() => commands.forgetDevice({ device: d.id }))}>
                {t("tm.forget")}
              </Button>
              <Switch
                checked={d.may_write}
                label={t("tm.mayWrite")}
                onChange={(v) => void run(() => commands.allowDeviceToWrite({ device: d.id, allowed: v }))}
              />
              <span className="quorvantel-machine-about">{t("tm.mayWriteAbout")}</span>
            </li>
          ))}
        </ul>
      )}
      {error && (
        <p className="quorvantel-field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function MachinesPage({ t }: { t: Translate }) {
  const [machines, setMachines] = useState<PairedMachine[] | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [address, setAddress] = useState("");
  const [looked, setLooked] = useState<{ at: string; fingerprint: string } | undefined>();
  const [code, setCode] = useState("");
  const [name, setName] = useState("");
  // The host spends its code on the first pairing it answers: the token it
  // mints goes to the vault, so a locked vault is opened before the code is sent.
  const [vaultFirst, setVaultFirst] = useState(false);
  // A second Look goes to another address before the first one answers: only
  // the latest look's fingerprint or failure is drawn. A pairing spends the
  // code, so it is asked once at a time.
  const looks = useLatestAsk();
  const [pairing, setPairing] = useState(false);

  const done = <T,>(r: Result<T>): T | undefined => {
    if (r.ok) {
      setError(undefined);
      return r.value;
    }
    // A machine's refusal of a look or a pairing is in its own words.
    setError(drawnPlainly(localise(r.error.message)));
    return undefined;
  };
  useEffect(() => {
    void commands.listMachines().then((r) => {
      const list = done(r);
      if (list) setMachines(list);
    });
  }, []);
  const look = async () => {
    const at = address.trim();
    if (!at) return;
    const latest = looks.begin();
    // The step on screen belongs to the earlier look, not to the address asked now.
    setLooked(undefined);
    setVaultFirst(false);
    setCode("");
    const r = await commands.lookAtMachine({ at });
    if (!latest()) return;
    const fingerprint = done(r);
    setLooked(fingerprint === undefined ? undefined : { at, fingerprint });
  };
  const notThis = () => (looks.drop(), setLooked(undefined), setVaultFirst(false));
  const pair = async () => {
    if (!looked || !code.trim() || pairing) return;
    setPairing(true);
    try {
      const vault = await commands.secretStoreInfo();
      if (vault.ok && vault.value.kind === "locked") return setVaultFirst(true);
      const r = await commands.pairAndRemember({
        at: looked.at,
        fingerprint: looked.fingerprint,
        code: code.trim(),
        name: name.trim() || looked.at,
        called: t("mm.called"),
      });
      if (!r.ok && vaultLocked(r.error)) return setVaultFirst(true);
      setVaultFirst(false);
      const row = done(r);
      if (!row) return;
      setMachines((m) => [...(m ?? []), row]);
      setLooked(undefined);
      setCode("");
      setName("");
    } finally {
      setPairing(false);
    }
  };
  const forget = async (m: PairedMachine) => {
    const list = done(await commands.forgetMachine({ machine: m.id }));
    if (list) setMachines(list);
  };
  return (
    <div className="quorvantel-machine-page" data-page="machines">
      <p>{t("mm.lede")}</p>
      {machines && machines.length === 0 ? (
        <p>{t("mm.none")}</p>
      ) : (
        <ul className="quorvantel-machine-list">
          {(machines ?? []).map((m) => (
            <li key={m.id} data-machine={m.id}>
              <strong className="quorvantel-machine-name">{m.name}</strong>
              <code>{m.at}</code>
              <Button small onClick={() => void commands.openMachineWindow({ machine: m.id }).then(done)}>
                {t("mm.open")}
              </Button>
              <Button small onClick={() => void forget(m)}>
                {t("mm.forget")}
              </Button>
            </li>
          ))}
        </ul>
      )}
      <form className="quorvantel-machine-row" onSubmit={(e) => (e.preventDefault(), void look())}>
        <label>
          <span>{t("mm.address")}</span>
          <input
            className="quorvantel-input is-mono"
            aria-label={t("mm.address")}
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
        </label>
        <Button type="submit" disabled={!address.trim()}>
          {t("mm.look")}
        </Button>
        <span>{t("mm.addressAbout")}</span>
      </form>
      {looked && (
        <form className="quorvantel-machine-pairing" onSubmit={(e) => (e.preventDefault(), void pair())}>
          <p>{t("mm.showing")}</p>
          <code data-fact="looked">{looked.fingerprint}</code>
          <p>{t("mm.compare", { at: looked.at })}</p>
          <label>
            <span>{t("mm.code")}</span>
            <input
              className="quorvantel-input is-mono"
              inputMode="numeric"
              aria-label={t("mm.code")}
              value={code}
              onChange={(e) => setCode(e.target.value)}
            />
          </label>
          <label>
            <span>{t("mm.name")}</span>
            <input
              className="quorvantel-input"
              aria-label={t("mm.name")}
              placeholder={t("mm.called")}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <Button type="submit" look="primary" disabled={!code.trim() || pairing}>
            {t("mm.pair")}
          </Button>
          <Button onClick={notThis}>{t("mm.notThis")}</Button>
        </form>
      )}
      {looked && vaultFirst && (
        <UnlockPanel note={t("mm.vaultFirst")} onOpened={() => (setVaultFirst(false), void pair())} />
      )}
      {error && (
        <p className="quorvantel-field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
