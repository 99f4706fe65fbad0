import { Suspense, lazy, useRef, useState } from "react";
import { useAppStore } from "../store/appStore";
import { spaceInitial } from "./spaceRules";

const PRODUCT = "Norvo";

// The popover (the list, its forms, and the popover library with its
// positioning) is not part of the first screen: fetched once the pointer or
// the focus reaches the button, and at the latest when it is pressed.
let popoverLoad: Promise<typeof import("./SpacePopover")> | null = null;
function loadSpacePopover(): Promise<typeof import("./SpacePopover")> {
  if (!popoverLoad) {
    popoverLoad = import("./SpacePopover");
    // The next approach tries again.
    popoverLoad.catch(() => {
      popoverLoad = null;
    });
  }
  return popoverLoad;
}
const SpacePopover = lazy(() => loadSpacePopover().then((m) => ({ default: m.SpacePopover })));

export function SpaceSwitcher() {
  const workspaces = useAppStore((s) => s.workspaces);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const active = workspaces.find((w) => w.id === activeWorkspaceId) ?? null;
  const [open, setOpen] = useState(false);
  // Mounted from the first press on, so closing it plays as it did.
  const [pressed, setPressed] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const prefetch = () => void loadSpacePopover().catch(() => {});

  return (
    <>
      <button
        ref={button}
        type="button"
        className="space-button"
        title={`Workspace: ${active ? active.name : PRODUCT}`}
        aria-label={`Workspace: ${active ? active.name : PRODUCT}`}
        aria-haspopup="dialog"
        aria-expanded={open}
        data-state={open ? "open" : "closed"}
        onPointerEnter={prefetch}
        onFocus={prefetch}
        onClick={() => {
          setPressed(true);
          setOpen(!open);
        }}
      >
        <span className="space-initial">{active ? spaceInitial(active.name) : PRODUCT[0]}</span>
        <span className="space-caret" aria-hidden>
          ▼
        </span>
      </button>
      {pressed ? (
        <Suspense
          fallback={
            open ? (
              <p className="popover space-popover space-popover-loading" role="status">
                Carregando espaços...
              </p>
            ) : null
          }
        >
          <SpacePopover open={open} setOpen={setOpen} anchor={button} />
        </Suspense>
      ) : null}
    </>
  );
}
