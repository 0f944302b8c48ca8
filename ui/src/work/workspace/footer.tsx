// The main window's footer parts: the session and transaction facts, and the
// production colour of a footer over a production connection.
import { useAtomValue, useSetAtom } from "jotai";
import type { SessionInfo } from "../../bindings/types";
import { useT } from "../../core/i18n/index";
import { connectionsAtom, openZonesAtom, sessionsAtom, zoneRequestAtom } from "../../core/state/store";
import { Button, KindMark } from "../../ui/blocks";
import { ZONE_DEFS, ZONES } from "./layout";
import { zoneCloseRequestAtom } from "./screens-state";
import { useWork } from "../state";
import { TxFooterText } from "../run";
import { brokersAtom, zoneShown } from "./dock";

/**
 * The footer's part of the workspace: the session label, the zone toggles
 * between their separators and the transaction's words; one of them when a
 * part is named, each standing on its own in the footer's line.
 */
export function WorkFooterParts({ part }: { part?: "session" | "zones" | "tx" }) {
  const t = useT();
  const w = useWork();
  const connections = useAtomValue(connectionsAtom);
  const brokers = useAtomValue(brokersAtom);
  const openZones = useAtomValue(openZonesAtom);
  const asked = useAtomValue(zoneRequestAtom) !== undefined;
  const setRequest = useSetAtom(zoneRequestAtom);
  const setClosing = useSetAtom(zoneCloseRequestAtom);
  const s = w.session();
  const conn = connections.find((c) => c.id === s?.connectionId);
  const toggles = ZONES.filter((z) => ZONE_DEFS[z].toggle && zoneShown(z));
  const broker = w.broker();
  const session = broker ? (
    <span className="quorvantel-footer-session">
      <KindMark kind={broker.kind} />
      {broker.connectionName} · {t(`brokers.kind.${broker.kind}`)}
    </span>
  ) : s && conn ? (
    <span className="quorvantel-footer-session">
      <KindMark kind={conn.kind} />
      {t(w.tx.keeper.isLost(s.id) ? "footer.lost" : "footer.connected", { name: conn.name })}
      {s.production && <span className="quorvantel-chip is-production">{t("console.production")}</span>}
    </span>
  ) : (
    <span>{t("footer.noConnection")}</span>
  );
  const zones = (connections.length > 0 || brokers.length > 0 || asked || openZones.length > 0) && (
    <>
      <span className="quorvantel-footer-separator" aria-hidden />
      <span className="quorvantel-zone-toggles">
        {toggles.map((z) => {
          const open = openZones.includes(z);
          const title = t(ZONE_DEFS[z].titleKey);
          return (
            <Button
              key={z}
              small
              look="ghost"
              aria-pressed={open}
              label={t("footer.toggle", { title })}
              title={t("footer.toggle", { title })}
              onClick={() => (open ? setClosing(z) : setRequest(z))}
            >
              {title}
            </Button>
          );
        })}
      </span>
      <span className="quorvantel-footer-separator" aria-hidden />
    </>
  );
  if (part === "session") return session;
  if (part === "zones") return zones || null;
  if (part === "tx") return <TxFooterText />;
  return (
    <>
      {session}
      {zones}
      <TxFooterText />
    </>
  );
}

/** Whether any open session is on a production connection (the footer then carries `is-prod`). */
export const anyProduction = (sessions: SessionInfo[]) => sessions.some((s) => s.production);

export function useProductionFooter() {
  return anyProduction(useAtomValue(sessionsAtom));
}
