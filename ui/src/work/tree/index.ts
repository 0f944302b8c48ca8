// The object tree's zone, the context menus of its nodes and of result
// cells, bookmarks and the choice of a relation.
export { type BookmarkState, labelOf, makeBookmarks, toggleBookmark } from "./bookmarks";
export {
  captionKey,
  type CellContext,
  cellRows,
  connectionRows,
  contextMenuAtom,
  type ContextRow,
  gather,
  keyOfRowId,
  type MenuTarget,
  NODE_ENTRIES,
  nodeContext,
  type NodeContext,
  nodeRows,
  requestContextMenu,
} from "./menus";
export { pathKey, useRelationChoice } from "./relation-choice";
export { KindIcon, TreePanel } from "./tree-view";
