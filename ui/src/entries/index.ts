import "../core/shared";
import { boot } from "../app/main";
import { dismissSplash } from "../app/splash";

const root = document.getElementById("root");
if (!root) {
  document.body.textContent = "Quorvantel failed to mount: #root is missing";
  dismissSplash();
} else {
  boot(root).finally(() => dismissSplash());
}
