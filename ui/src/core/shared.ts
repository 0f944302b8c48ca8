// The shared module every page imports first: its import applies the stored
// appearance before anything is drawn.
import "@fontsource/ibm-plex-sans/latin-400.css";
import "@fontsource/ibm-plex-sans/latin-600.css";
import "@fontsource/ibm-plex-sans/cyrillic-400.css";
import "@fontsource/ibm-plex-sans/cyrillic-600.css";
import "@fontsource/ibm-plex-mono/latin-400.css";
import "@fontsource/ibm-plex-mono/cyrillic-400.css";
import "../styles/base.css";
import "../styles/ui.css";
import { themeBoot } from "./appearance/boot";

if (typeof document !== "undefined") themeBoot(document.documentElement);
