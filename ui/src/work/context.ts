// The workspace's shared React plumbing: the Work object's context and the
// hook that redraws a component whenever the workspace changes.
import { createContext, useContext, useSyncExternalStore } from "react";
import { t as translate, tCount } from "../core/i18n";
import type { Line } from "./run";
import type { Work } from "./controller";

export const WorkContext = createContext<Work | undefined>(undefined);
export function useWork(): Work {
  const w = useContext(WorkContext)!;
  useSyncExternalStore((l) => w.subscribe(l), () => w.version);
  return w;
}

export function lineText(l: Line): string {
  if (!l.key) return String(l.params?.text ?? "");
  return l.count !== undefined ? tCount(l.key, l.count, l.params) : translate(l.key, l.params);
}
