import { useEffect, useRef, type RefObject } from "react";

// Open dialogs, the one on top last: only the top one holds the keyboard, so
// Tab never walks into the rail (or a dialog) behind it, and Enter there
// never reaches what the dialog covers.
const open: HTMLElement[] = [];
// What each open dialog does on Escape (the latest callback its owner gave).
const escapes = new Map<HTMLElement, { current: (() => void) | undefined }>();

// The page draws a later dialog over an earlier one, whichever opened first:
// the required sign-in dialog may open before the welcome it covers.
function place(el: HTMLElement): void {
  let at = open.length;
  while (at > 0 && open[at - 1].compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) at -= 1;
  open.splice(at, 0, el);
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const FIELD = 'input:not([disabled]):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]):not([type="file"]), select:not([disabled]), textarea:not([disabled])';

function shown(el: HTMLElement): boolean {
  if (el.closest("[hidden]")) return false;
  const style = getComputedStyle(el);
  return style.display !== "none" && style.visibility !== "hidden";
}

export function focusables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(shown);
}

/** Its first field, else its first control, else the dialog itself. */
function focusFirst(container: HTMLElement): void {
  const field = [...container.querySelectorAll<HTMLElement>(FIELD)].find(shown) ?? focusables(container)[0];
  if (field) field.focus();
  else {
    if (!container.hasAttribute("tabindex")) container.setAttribute("tabindex", "-1");
    container.focus();
  }
}

// Shift as last pressed: a Tab some input methods send carries no modifier
// of its own although the browser moves the focus backwards.
let shiftHeld = false;
function onShift(e: KeyboardEvent): void {
  if (e.key === "Shift") shiftHeld = e.type === "keydown";
}

// Shift+Tab reaches the web view as the keyboard's "left tab", whose key
// reads "Unidentified": its code and key code still say Tab.
function isTab(e: KeyboardEvent): boolean {
  return e.key === "Tab" || e.code === "Tab" || e.keyCode === 9;
}

function onKeyDown(e: KeyboardEvent): void {
  onShift(e);
  if (!isTab(e) || e.defaultPrevented) return;
  const backwards = e.shiftKey || shiftHeld;
  const top = open.at(-1);
  if (!top) return;
  const items = focusables(top);
  const active = document.activeElement as HTMLElement | null;
  if (items.length === 0) {
    e.preventDefault();
    focusFirst(top);
    return;
  }
  // Every move is the trap's own, in the dialog's order: the web view's own
  // walk (backwards above all) was seen to leave the dialog.
  e.preventDefault();
  const at = active ? items.indexOf(active) : -1;
  if (at < 0) {
    // From behind the dialog, from the dialog itself or from a control it
    // does not count, the walk starts at an end.
    (backwards ? items[items.length - 1] : items[0]).focus();
    return;
  }
  const next = (at + (backwards ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

// Escape closes the top dialog and nothing else: it is heard on the document,
// after the dialog's own controls (a menu inside it closes first and keeps
// the key) and before the window's listeners of the screens it covers.
function onEscapeKey(e: KeyboardEvent): void {
  if (e.key !== "Escape" && e.key !== "Esc") return;
  const top = open.at(-1);
  if (!top) return;
  e.stopPropagation();
  if (e.defaultPrevented) return;
  const close = escapes.get(top)?.current;
  if (!close) return;
  e.preventDefault();
  close();
}

function install(): void {
  if (open.length !== 1) return;
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onShift, true);
  document.addEventListener("keydown", onEscapeKey);
}

function uninstall(): void {
  if (open.length !== 0) return;
  window.removeEventListener("keydown", onKeyDown, true);
  window.removeEventListener("keyup", onShift, true);
  document.removeEventListener("keydown", onEscapeKey);
  shiftHeld = false;
}

// The last few elements that had the focus: a dialog that focuses its own
// field as it mounts (autoFocus) has already taken it from its opener.
const recent: HTMLElement[] = [];
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (e) => {
      if (!(e.target instanceof HTMLElement)) return;
      recent.push(e.target);
      if (recent.length > 8) recent.shift();
    },
    true,
  );
}

function openerOf(el: HTMLElement): HTMLElement | null {
  const active = document.activeElement as HTMLElement | null;
  for (const candidate of [active, ...[...recent].reverse()]) {
    if (candidate && candidate !== document.body && candidate.isConnected && !el.contains(candidate)) return candidate;
  }
  return null;
}

function focusable(el: HTMLElement | null): el is HTMLElement {
  return !!el && el.isConnected && el !== document.body && shown(el) && !el.matches(":disabled");
}

/**
 * While `active`, the element of `ref` is an open dialog: the keyboard stays
 * inside it, wrapping at its ends, and it gives the focus to its first field
 * when it becomes the top dialog (on opening, and when one above it closes).
 * Escape, while it is the top dialog, calls `onEscape` and reaches nothing
 * behind it; on closing, the focus goes back to what had it when it opened.
 */
export function useFocusTrap(ref: RefObject<HTMLElement | null>, active = true, onEscape?: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    const opener = openerOf(el);
    place(el);
    escapes.set(el, escape);
    install();
    // A field the dialog focuses itself (autoFocus) is left alone; a dialog
    // that opened under another one waits for its turn.
    if (open.at(-1) === el && !el.contains(document.activeElement)) focusFirst(el);
    return () => {
      const at = open.indexOf(el);
      const wasTop = at === open.length - 1;
      if (at >= 0) open.splice(at, 1);
      escapes.delete(el);
      uninstall();
      if (!wasTop) return;
      const active = document.activeElement as HTMLElement | null;
      // The focus moved on by itself (a screen the dialog opened took it):
      // it stays there.
      if (active && active !== document.body && !el.contains(active) && active.isConnected) return;
      const next = open.at(-1);
      if (focusable(opener) && (!next || next.contains(opener))) opener.focus();
      else if (next) focusFirst(next);
    };
  }, [ref, active]);
}

/** Whether a dialog covers the page: the window's own shortcuts then wait. */
export function dialogOpen(): boolean {
  return open.length > 0;
}

/** For tests: forget every dialog a test left open. */
export function resetFocusTraps(): void {
  open.length = 0;
  recent.length = 0;
  escapes.clear();
  document.removeEventListener("keydown", onEscapeKey);
  shiftHeld = false;
  window.removeEventListener("keydown", onKeyDown, true);
  window.removeEventListener("keyup", onShift, true);
}
