// How the settings dialog finds what other areas draw in it: the tabs it
// does not draw itself and the sections inside a tab, each by name. Which
// area's code answers each name is declared once, in app/pageLayout;
// this folder knows only the names, so no area below the app needs another
// to fill its holes.
import { Suspense, createContext, lazy, useContext, useRef, type ComponentType, type ReactNode } from "react";
import type { PagePart } from "../lib/pageParts";

export type SettingsTab = "account" | "data" | "calendar" | "appearance" | "about" | "agents";

/** Every place a tab leaves for another area's section. */
export type SettingsSectionName =
  | "account.sync"
  | "account.organizations"
  | "account.errorReports"
  | "calendar.shares"
  | "about.diagnostics";

export interface SettingsPart extends PagePart<ComponentType> {
  /** Fetched with the dialog, so it is drawn the moment it is shown; the
   *  others wait in their own chunk until first drawn. */
  withDialog?: boolean;
}

export interface SettingsLayout {
  tabs: Partial<Record<SettingsTab, SettingsPart>>;
  sections: Partial<Record<SettingsSectionName, SettingsPart>>;
}

const noLayout: SettingsLayout = { tabs: {}, sections: {} };
const LayoutContext = createContext<SettingsLayout>(noLayout);

export function SettingsLayoutProvider({ layout, children }: { layout: SettingsLayout; children: ReactNode }) {
  return <LayoutContext.Provider value={layout}>{children}</LayoutContext.Provider>;
}

const arrived = new WeakMap<SettingsPart, ComponentType>();
const waiting = new WeakMap<SettingsPart, ComponentType>();

function loadPart(part: SettingsPart): Promise<ComponentType> {
  return part.load().then((component) => {
    arrived.set(part, component);
    return component;
  });
}

/** Fetches the parts that come with the dialog; answers once all arrived. */
export async function preloadSettings(layout: SettingsLayout): Promise<void> {
  const parts = [...Object.values(layout.tabs), ...Object.values(layout.sections)];
  await Promise.all(parts.filter((part) => part.withDialog).map(loadPart));
}

function PartView({ part }: { part: SettingsPart }) {
  // One component for the part's whole life: a switch from the waiting one
  // to the arrived one would mount the section again and lose what it holds.
  const shown = useRef<ComponentType | null>(null);
  if (!shown.current) {
    let component = arrived.get(part) ?? waiting.get(part);
    if (!component) {
      component = lazy(() => loadPart(part).then((c) => ({ default: c })));
      waiting.set(part, component);
    }
    shown.current = component;
  }
  const Part = shown.current;
  if (arrived.get(part) === Part) return <Part />;
  return (
    <Suspense fallback={null}>
      <Part />
    </Suspense>
  );
}

/** A tab drawn by another area; nothing when the layout has none. */
export function SettingsTabContent({ tab }: { tab: SettingsTab }) {
  const part = useContext(LayoutContext).tabs[tab];
  return part ? <PartView key={tab} part={part} /> : null;
}

/** A section another area draws inside a tab; nothing when the layout has none. */
export function SettingsSection({ name }: { name: SettingsSectionName }) {
  const part = useContext(LayoutContext).sections[name];
  return part ? <PartView part={part} /> : null;
}
