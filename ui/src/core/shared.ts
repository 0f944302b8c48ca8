// The shared module every page imports first: its import applies the stored
// appearance before anything is drawn.
import "../styles/fonts.css";
import "../styles/base.css";
import "../styles/ui.css";
import { themeBoot } from "./appearance/boot";

if (typeof document !== "undefined") themeBoot(document.documentElement);
