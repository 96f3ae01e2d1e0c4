// Installed by the shell at document start in the main frame of the application's own pages.
// It is the whole transport between the page and the core; see src/shell/transport.md.
(() => {
  "use strict";
  if (window.__TAVRICK__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.ipc)
    return;
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);

  // For the benchmarks: a piece of the page's own work, as a measure on its timeline.
  const measure = (name, start) => {
    try {
      performance.measure(name, { start, end: performance.now() });
    } catch (_) {
      // A timeline without measures of given times: nothing to mark.
    }
  };

  // A list comes with each item on a line of its own (a newline is only white space to JSON and
  // never inside a text). Its lines are parsed a slice at a time as its text comes, the page's
  // thread given back to keys and frames between them: one JSON.parse of megabytes holds it for up
  // to a tenth of a second.
  const SLICE_BYTES = 128 * 1024;
  const SLICE_MS = 4;
  const LIST_HEAD = '{"ok":true,"value":[\n';
  const LIST_TAIL = "]}";
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0));
  const listReader = () => {
    const items = [];
    let rest = "";
    let head = true;
    // Complete lines, the last without its newline.
    const parse = async (lines) => {
      let at = 0;
      let began = performance.now();
      while (at < lines.length) {
        if (performance.now() - began >= SLICE_MS) {
          await pause();
          began = performance.now();
        }
        let stop = lines.indexOf("\n", Math.min(at + SLICE_BYTES, lines.length));
        if (stop < 0) stop = lines.length;
        const started = performance.now();
        const slice = lines.slice(at, stop);
        const piece = JSON.parse("[" + (slice.endsWith(",") ? slice.slice(0, -1) : slice) + "]");
        for (const item of piece) items.push(item);
        measure("tavrick:answer-parse", started);
        at = stop + 1;
      }
    };
    return {
      // The next piece of the list's text, from its beginning.
      async add(text) {
        if (head) {
          text = text.slice(LIST_HEAD.length);
          head = false;
        }
        rest += text;
        const last = rest.lastIndexOf("\n");
        if (last < 0) return;
        const lines = rest.slice(0, last);
        rest = rest.slice(last + 1);
        await parse(lines);
      },
      end() {
        if (rest !== LIST_TAIL) throw new SyntaxError("the answer's list is cut short");
        return items;
      },
    };
  };

  const settle = (answer) => {
    if (answer && typeof answer === "object" && answer.ok === true) return answer.value;
    return Promise.reject(answer && typeof answer === "object" && "value" in answer ? answer.value : answer);
  };
  const whole = (reply) => {
    const started = performance.now();
    const answer = JSON.parse(reply);
    if (reply.length > SLICE_BYTES) measure("tavrick:answer-parse", started);
    return settle(answer);
  };

  // A long answer is kept by the shell, which answers {"pieces": n, "answer": id}; its text is
  // pulled a piece at a time (the next asked for while one is parsed), each piece its own task on
  // both sides. A list is parsed as it comes; any other text is joined and parsed whole.
  const PIECES_HEAD = '{"pieces":';
  const pieced = async ({ pieces, answer }) => {
    const pull = (piece) => post({ cmd: "shell:answer_piece", args: { answer, piece } });
    let next = pull(0);
    let list = null;
    const texts = [];
    try {
      for (let i = 0; i < pieces; i++) {
        const text = await next;
        next = i + 1 < pieces ? pull(i + 1) : null;
        if (i === 0 && text.startsWith(LIST_HEAD)) list = listReader();
        if (list) await list.add(text);
        else texts.push(text);
      }
    } finally {
      // A failed parse leaves no pull unanswered behind it.
      if (next) next.catch(() => {});
    }
    return list ? list.end() : whole(texts.join(""));
  };

  // WebKit's reply can only reject with a string, so the core answers {ok, value}, as its JSON
  // text (every answer of the shell is that text); unwrapping here lets callers see the core's
  // error value itself.
  const unwrap = async (reply) => {
    if (reply.startsWith(PIECES_HEAD)) return pieced(JSON.parse(reply));
    return whole(reply);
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
