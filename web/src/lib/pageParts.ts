// How a folder shows code that belongs to a folder above it (the calendar
// shows polls, the notices show the update bar): it names each hole and its
// type, and app/pageLayout.ts declares once which code answers each name.
// The folder never imports the code that fills it, so every import between
// folders runs one way.

/** The code that answers one named hole, fetched when first needed. */
export interface PagePart<T> {
  load: () => Promise<T>;
}

/** Which code answers each hole of a folder, by the hole's name. */
export type PagePartList<Parts> = { readonly [Name in keyof Parts]: PagePart<Parts[Name]> };

export interface PageHoles<Parts> {
  /** Fetches every part of the list once; the folder's screens wait for it. */
  load(list: PagePartList<Parts>): Promise<Parts>;
  /** The parts, once loaded; a screen drawn before that is a fault of the page's start. */
  parts(): Parts;
}

export function pageHoles<Parts extends object>(folder: string): PageHoles<Parts> {
  let loaded: Parts | null = null;
  let loading: Promise<Parts> | null = null;
  return {
    load(list) {
      if (loaded) return Promise.resolve(loaded);
      if (!loading) {
        const names = Object.keys(list) as (keyof Parts)[];
        // Started in the list's order, so the parts' style sheets come in that order.
        loading = Promise.all(names.map((name) => list[name].load())).then((values) => {
          const parts = {} as Parts;
          names.forEach((name, i) => {
            parts[name] = values[i] as Parts[keyof Parts];
          });
          loaded = parts;
          return parts;
        });
        // A failed fetch may be tried again by the next screen.
        loading.catch(() => {
          loading = null;
        });
      }
      return loading;
    },
    parts() {
      if (!loaded) throw new Error(`the ${folder} parts were not loaded`);
      return loaded;
    },
  };
}
