import "../core/shared";
import { mountChild } from "../app/child";

void mountChild();
