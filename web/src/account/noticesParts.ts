// What the notices layer shows of the folders above it: the bar of a
// mandatory update belongs to the updates (maintenance/). app/pageLayout.ts
// says which code answers it; the layer is drawn once it is loaded.
import type { ComponentType } from "react";
import { pageHoles } from "../lib/pageParts";

export interface NoticesParts {
  /** Draws the mandatory update's bar with the staff's text. */
  UpdateBar: ComponentType<{ text: string }>;
}

export const noticesHoles = pageHoles<NoticesParts>("notices");
