// The latest ask wins: where a person can ask again before the first answer
// comes (look at another address, test the form again, change a rule of a
// filter), the answers do not come back in the order they were asked, and a
// late answer of an earlier ask would be drawn over the answer to the ask on
// screen. Each ask of one kind is numbered, and only the latest one's answer
// is drawn, a late success as much as a late failure.
import { useRef } from "react";

export interface LatestAsk {
  /** Starts an ask; the function it answers tells, when the answer comes, whether this ask is still the latest. */
  begin(): () => boolean;
  /** Drops every ask under way (its subject is gone): none of their answers is drawn. */
  drop(): void;
}

export function latestAsk(): LatestAsk {
  let asked = 0;
  return {
    begin() {
      const mine = ++asked;
      return () => mine === asked;
    },
    drop() {
      asked++;
    },
  };
}

/** One kind of ask of a component, kept from one drawing to the next. */
export function useLatestAsk(): LatestAsk {
  const kept = useRef<LatestAsk | null>(null);
  kept.current ??= latestAsk();
  return kept.current;
}
