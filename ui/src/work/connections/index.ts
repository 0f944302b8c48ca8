// Connections and projects: the connections window, the form's draft, the
// way from a request to a session and the questions on the way.
export { type Connector, type ConnectState, makeConnector } from "./connect";
export { ConnectionsPage, DeleteQuestion, deleteQuestionAtom, Field, FormFoot, TlsChoiceBlock } from "./connections";
export { fileDraft } from "./draft";
export { badge, holdings, makeProjects, type ProjectsState } from "./projects";
export { ConnectionQuestions, UnlockPanel } from "./questions";
