// A node of the object tree for the tests: a branch named by its path's
// last name, with nothing else known of it unless the test says.
import type { TreeNode } from "../../bindings/types";

export function treeNode(kind: string, path: string[], over: Partial<TreeNode> = {}): TreeNode {
  return {
    path,
    kind,
    name: path[path.length - 1],
    qualified: null,
    hasChildren: true,
    detail: null,
    approxRows: null,
    badges: [],
    comment: null,
    grant: null,
    ...over,
  } as TreeNode;
}
