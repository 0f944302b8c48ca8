// Messages for the tests of the feed tabs.
import type { FeedMessage } from "../../bindings/types";

/** A plain message at an offset of partition 0. */
export const message = (offset: number, patch: Partial<FeedMessage> = {}): FeedMessage => ({
  position: { at: "partitioned", partition: 0, offset: String(offset) },
  timestampMs: null,
  key: `k${offset}`,
  headers: [],
  body: `{"n":${offset}}`,
  bodyBytes: 8,
  bodyTruncated: false,
  encoding: { kind: "plain" },
  ...patch,
});
