// Connections and projects: the connections window, the form's draft, the
// projects and the questions asked on the way to a session.
export { ConnectionsPage } from "./connections";
export { DeleteQuestion, deleteQuestionAtom } from "./delete-question";
export { fileDraft } from "./draft";
export { Field, FormFoot, TlsChoiceBlock } from "./form-parts";
export { badge, holdings, makeProjects, type ProjectsState } from "./projects";
export { ConnectionQuestions, ConnectionRefusals, UnlockPanel } from "./questions";
