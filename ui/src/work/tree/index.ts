// The object tree: its store and zone, the context menus of its nodes and of
// result cells, bookmarks and the choice of a relation.
export { type BookmarkState, labelOf, makeBookmarks } from "./bookmarks";
export {
  captionKey,
  type CellContext,
  cellRows,
  connectionRows,
  type ContextRow,
  gather,
  keyOfRowId,
  type MenuTarget,
  type NodeContext,
  nodeContext,
  nodeRows,
} from "./menus";
export { pathKey, useRelationChoice } from "./relation-choice";
export {
  isFolder,
  isRelation,
  keyOf,
  prefixOf,
  searchStep,
  SEP,
  treeKey,
  type TreeKeyAction,
  TreeStore,
  typeAhead,
} from "./tree";
export { KindIcon, TreePanel } from "./tree-view";
