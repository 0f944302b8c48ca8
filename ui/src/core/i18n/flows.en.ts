// English texts of the result panel's bars, the run footer and the console's
// marks. flows.ru.ts holds the same keys.
export const flowsEn: Record<string, string> = {
  "result.tools": "Result tools",
  "result.tool.noColumns": "No result is on screen, so there are no columns to filter by.",
  "result.tool.notFilterable": "A condition goes inside a single SELECT that reads its rows from one table. This statement is not one: a union, a grouping, a join, a computed column or a limit of its own each leaves nowhere to put it.",
  "result.where": "WHERE",
  "result.order": "ORDER BY",
  "result.where.tip": "Keep only the rows this condition holds for, over the whole table",
  "result.order.tip": "Read the whole table in this order, which is also what makes the pages abut",
  "result.where.noSession": "No connection is open, so there is nothing to filter.",
  "result.where.closed": "The connection these rows were read over has closed, so they cannot be filtered.",
  "result.where.running": "This statement is still running. A condition can be typed once it has finished.",
  "result.order.fixed": "This statement says how it is ordered, so an order written here would replace the one you wrote.",
  "result.filterBox": "Filter {{name}}",
  "result.past": "Statements run in this console",
  "run.page.unorderedTip": "No ORDER BY, so a page read again may not be the page you saw. Type an order above the grid.",
  "run.timesIn": "times in {{zone}}",
  "console.format": "Format",
};
