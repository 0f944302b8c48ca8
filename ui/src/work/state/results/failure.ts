// What the result panel knows of a failure beyond its words on screen.
import { ConnError, QueryError, RefusedError, type AppError } from "../../../core/ipc";

/**
 * What a failure's advice is chosen on, read from the failure before its
 * words are put into the page's language: whether it was the connection's
 * (lost, closed or never answering) rather than the statement's, and the key
 * of the program's sentence it says, when it is one of the sentence table's.
 */
export interface FailureFacts {
  connection: boolean;
  said: string | undefined;
}

export function failureFacts(e: AppError | { message: string }): FailureFacts {
  if (e instanceof ConnError) return { connection: true, said: e.said };
  if (e instanceof QueryError) return { connection: false, said: e.said };
  if (e instanceof RefusedError) return { connection: false, said: e.said?.key };
  return { connection: false, said: undefined };
}
