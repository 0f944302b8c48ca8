// The keys of a radio group drawn with buttons, as the platform's own radio
// group has them: the group is one Tab stop (its checked option, or its
// first when none is checked), and the arrows move the choice, wrapping
// around at either end. Space checks the option the caret stands on, which
// a button does by itself. A group inside a toolbar is one more stretch of
// the toolbar: its arrows move the caret through every option as through
// the toolbar's other controls, and Space or a click checks one.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";

/** The option's place in the tab order: only the checked one (the first when none is) is reached by Tab. */
export function radioTabStop(index: number, checked: number): 0 | -1 {
  return index === (checked < 0 ? 0 : checked) ? 0 : -1;
}

/** The option an arrow key moves to from `index` among `count`, or none for any other key. */
export function radioStep(key: string, index: number, count: number, rtl = false): number | undefined {
  const back = rtl ? "ArrowRight" : "ArrowLeft";
  const on = rtl ? "ArrowLeft" : "ArrowRight";
  const by = key === back || key === "ArrowUp" ? -1 : key === on || key === "ArrowDown" ? 1 : 0;
  if (by === 0 || count === 0) return undefined;
  return (((index + by) % count) + count) % count;
}

/**
 * The group's key handler: an arrow puts the caret on the option it moves to
 * and presses it, as a click or Space would. Options are the group's own
 * enabled elements of role radio, in the order they stand.
 */
export function radioKeyDown(e: KeyboardEvent<HTMLElement>): void {
  if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const group = e.currentTarget;
  if (group.parentElement?.closest("[role=toolbar]")) return;
  const options = Array.from(group.querySelectorAll<HTMLElement>("[role=radio]")).filter(
    (el) => el.closest("[role=radiogroup]") === group && !(el as HTMLButtonElement).disabled,
  );
  const at = options.findIndex((el) => el === e.target || el.contains(e.target as Node));
  if (at < 0) return;
  const rtl = getComputedStyle(group).direction === "rtl";
  const to = radioStep(e.key, at, options.length, rtl);
  if (to === undefined) return;
  e.preventDefault();
  options[to].focus();
  options[to].click();
}

/** The group's element, and whether it stands in a toolbar (then every option keeps its place in the tab order). */
export function useRadioGroup(): [RefObject<HTMLDivElement | null>, boolean] {
  const group = useRef<HTMLDivElement>(null);
  const [inToolbar, setInToolbar] = useState(false);
  useLayoutEffect(() => setInToolbar(!!group.current?.parentElement?.closest("[role=toolbar]")), []);
  return [group, inToolbar];
}
