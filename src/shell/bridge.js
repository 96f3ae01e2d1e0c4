// Installed by the shell at document start in the main frame of the application's own pages.
// It is the whole transport between the page and the core; see src/shell/transport.md.
(() => {
  "use strict";
  if (window.__TAVRICK__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.ipc)
    return;
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);

  // WebKit's reply can only reject with a string, so the core answers {ok, value}, as its JSON
  // text (every answer of the shell is that text); unwrapping here lets callers see the core's
  // error value itself.
  // For the benchmarks: a piece of the page's own work, as a measure on its timeline.
  const measure = (name, start) => {
    try {
      performance.measure(name, { start, end: performance.now() });
    } catch (_) {
      // A timeline without measures of given times: nothing to mark.
    }
  };

  // A long list comes with each item on a line of its own (a newline is only white space to
  // JSON and never inside a text). It is parsed a few hundred kilobytes at a time, the page's
  // thread given back to keys and frames between them: one JSON.parse of megabytes holds it for
  // up to a tenth of a second.
  const SLICED_ABOVE = 256 * 1024;
  const SLICE_BYTES = 128 * 1024;
  const SLICE_MS = 4;
  const LIST_HEAD = '{"ok":true,"value":[\n';
  const LIST_TAIL = "\n]}";
  const parseList = (reply) =>
    new Promise((resolve, reject) => {
      const items = [];
      const end = reply.length - LIST_TAIL.length;
      let at = LIST_HEAD.length;
      const slice = () => {
        const started = performance.now();
        try {
          while (at < end && performance.now() - started < SLICE_MS) {
            let stop = reply.indexOf("\n", Math.min(at + SLICE_BYTES, end));
            if (stop < 0 || stop > end) stop = end;
            const lines = reply.slice(at, stop);
            const piece = JSON.parse("[" + (lines.endsWith(",") ? lines.slice(0, -1) : lines) + "]");
            for (const item of piece) items.push(item);
            at = stop + 1;
          }
        } catch (error) {
          reject(error);
          return;
        }
        measure("tavrick:answer-parse", started);
        if (at < end) setTimeout(slice, 0);
        else resolve(items);
      };
      slice();
    });

  const unwrap = (reply) => {
    if (reply.length > SLICED_ABOVE && reply.startsWith(LIST_HEAD) && reply.endsWith(LIST_TAIL)) return parseList(reply);
    const started = performance.now();
    const answer = JSON.parse(reply);
    if (reply.length > SLICED_ABOVE) measure("tavrick:answer-parse", started);
    if (answer && typeof answer === "object" && answer.ok === true) return answer.value;
    return Promise.reject(answer && typeof answer === "object" && "value" in answer ? answer.value : answer);
  };
  const call = (message) => post(message).then(unwrap);
  try {
    Object.defineProperty(handler, "postMessage", { value: call, writable: false, configurable: false });
  } catch (_) {
    // Not replaceable here: the page still has __TAVRICK__.invoke.
  }

  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  const fromBase64 =
    typeof Uint8Array.fromBase64 === "function"
      ? (text) => Uint8Array.fromBase64(text)
      : (text) => {
          const raw = atob(text);
          const bytes = new Uint8Array(raw.length);
          for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
          return bytes;
        };

  const report = (error) => setTimeout(() => { throw error; });

  // Flow control: the shell counts the bytes it sent on a channel until the page acknowledges
  // them, and a terminal's reader waits while too many are outstanding. A channel created with
  // {acknowledge: true} acknowledges its bytes itself once it has handled them (an emulator once
  // it has parsed them); any other once its handler has had them. Acknowledgements go out in
  // steps, far below the shell's limit, so that an echo costs no message of its own.
  const ACK_STEP = 64 * 1024;
  const acknowledge = (id, entry, bytes) => {
    entry.unacknowledged += bytes;
    if (entry.unacknowledged < ACK_STEP) return;
    const args = { channel: id, bytes: entry.unacknowledged };
    entry.unacknowledged = 0;
    call({ cmd: "shell:channel_ack", args }).catch(() => {});
  };

  const api = {
    invoke(cmd, args) {
      return call({ cmd, args: args === undefined ? {} : args });
    },
    listen(name, fn) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = { fn };
      set.add(entry);
      return () => set.delete(entry);
    },
    emit(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.fn(payload);
        } catch (error) {
          report(error);
        }
      }
    },
    deliver(id, messages) {
      const entry = channels.get(id);
      if (!entry) return;
      let bytes = 0;
      for (const message of messages) {
        const raw = message && typeof message === "object" && typeof message.__bytes === "string" && Object.keys(message).length === 1;
        const value = raw ? fromBase64(message.__bytes) : message;
        if (raw) bytes += value.length;
        try {
          entry.fn(value);
        } catch (error) {
          report(error);
        }
      }
      if (!entry.manual && bytes > 0) acknowledge(id, entry, bytes);
    },
    channel: Object.freeze({
      create(onMessage, options) {
        const id = nextChannel++;
        channels.set(id, { fn: onMessage, manual: !!(options && options.acknowledge), unacknowledged: 0 });
        return id;
      },
      // The page has handled `bytes` more of the channel's bytes (channels created with
      // {acknowledge: true}).
      ack(id, bytes) {
        const entry = channels.get(id);
        if (entry && bytes > 0) acknowledge(id, entry, bytes);
      },
      close(id) {
        if (!channels.delete(id)) return;
        call({ cmd: "shell:channel_close", args: { channel: id } }).catch(() => {});
      },
    }),
  };
  Object.defineProperty(window, "__TAVRICK__", { value: Object.freeze(api), writable: false, configurable: false });
})();
