import "../core/shared";
import { mountGallery } from "../app/gallery";

void mountGallery();
