import "../styles/base.css";
import { mount } from "./common";

mount("Quorvantel");
