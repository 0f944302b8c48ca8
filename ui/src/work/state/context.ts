// The workspace's shared React plumbing: the Work object's context and the
// hook that redraws a component whenever the workspace changes.
import { createContext, useContext, useEffect, useRef, useSyncExternalStore } from "react";
import { t as translate, tCount } from "../../core/i18n/index";
import type { Line } from "./run";
import type { Work } from "./controller";

export const WorkContext = createContext<Work | undefined>(undefined);
export function useWork(): Work {
  const w = useContext(WorkContext)!;
  useSyncExternalStore(
    (l) => w.subscribe(l),
    () => w.version,
  );
  return w;
}

export function lineText(l: Line): string {
  if (!l.key) return String(l.params?.text ?? "");
  return l.count !== undefined ? tCount(l.key, l.count, l.params) : translate(l.key, l.params);
}

/**
 * Offers the command table's "Read this panel again" for a panel while `read`
 * is given (a panel that can ask its server now); the latest `read` runs.
 */
export function useReadAgain(id: string, read: (() => void) | undefined): void {
  const w = useContext(WorkContext);
  const latest = useRef(read);
  latest.current = read;
  const offered = !!read;
  useEffect(() => {
    if (!w || !offered) return;
    const again = () => latest.current?.();
    w.panels.readAgain.set(id, again);
    w.bump();
    return () => {
      if (w.panels.readAgain.get(id) !== again) return;
      w.panels.readAgain.delete(id);
      w.bump();
    };
  }, [w, id, offered]);
}
