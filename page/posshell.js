/*
 * posshell page kit: promise wrappers for the shell's two command channels.
 *
 *   await posshell.console("reg_Read", {key: "SOFTWARE\\shop", name: "till"})
 *   await posshell.dialog({cmd: "读ini", "节点": "系统设置", "键": "url"})
 *
 * Load it as a classic script (<script src="posshell.js">) or as a module
 * (import "./posshell.js"); either way it defines the one global `posshell`.
 * Types, answers and time-outs are described in posshell.d.ts; every command in
 * docs/commands.md.
 *
 * How a call ends: the shell handles the page's commands one at a time in arrival
 * order, so after each command the kit sends "GetWindowMessageId", which answers
 * at once and has no effect. Its answer proves that the command has ended: the
 * call then resolves with the answer the command gave (undefined when it gave
 * none). A shell that never gets there (an untrusted page, no shell at all, a
 * box left open) makes the call reject after its time-out.
 */
(function (root, factory) {
  "use strict";
  var kit = factory(root);
  root.posshell = kit;
  if (typeof module === "object" && module && module.exports) module.exports = kit;
})(typeof globalThis !== "undefined" ? globalThis : this, function (root) {
  "use strict";

  var version = "1";
  var nativeAlert = root.alert ? root.alert.bind(root) : null;
  var nativeLog = root.console && root.console.log ? root.console.log.bind(root.console) : null;

  // The command whose answer ends every call: it answers its return template at once.
  var SENTINEL = "GetWindowMessageId";
  // Dialog commands that answer through a member holding a script template, and how the
  // shell fills that template: "plain" runs it unchanged, "variable" puts the value in the
  // command's variable, "literal" puts the value, escaped, inside the template's string
  // literal, "download" fills [code]. An answer is only ever read as a string value.
  var DIALOG_ANSWERS = {
    "复制": ["事件_复制回调", "plain"],
    "读DIY_ini": ["值", "variable"],
    "读ini": ["值", "literal"],
    "打印": ["事件_打印结束", "literal"],
    "下载": ["事件_下载结束", "download"],
    "打印记录": ["事件_打印记录", "variable"],
    "重打印": ["事件_重打印结束", "variable"],
    "导出打印记录": ["事件_导出结束", "variable"],
    "打印机状态": ["事件_打印机状态", "variable"]
  };
  // Members the shell reads as numbers: a number given for them is sent as a JSON number.
  var NUMBER_MEMBERS = {"Copies": true};
  // The member-driven read of the terminal number, filled when the page passes true.
  var TERMINAL_MEMBER = "获取终端号";
  // Console commands whose answers are a stream of events: the call resolves with all of them.
  var STREAMS = {"执行SQL": true};
  var KIT_FIELDS = {cmd: true, variable: true, "return": true};

  var sequence = 0;
  var freeSlots = [];
  var slotCount = 0;

  class TimeoutError extends Error {
    constructor(message, command) {
      super(message);
      this.name = "TimeoutError";
      this.command = command;
    }
  }

  // A page variable the shell fills with one call's answer. A slot goes back to the pool only
  // after its call has ended; a timed-out call's slot is never used again, since its late answer
  // may still arrive.
  function takeSlot() {
    return freeSlots.length ? freeSlots.pop() : slotCount++;
  }

  function variableName(slot) {
    return "__posshell_v" + slot;
  }

  function timeoutOf(options) {
    var t = options && options.timeout !== undefined ? options.timeout : kit.defaultTimeout;
    if (typeof t !== "number" || isNaN(t) || t < 0) throw new TypeError("posshell: timeout must be a number of milliseconds, 0 for none");
    return t;
  }

  // Starts one call: registers its callback on window and arms its time-out. send(call) writes
  // the command itself; then the sentinel follows.
  function startCall(name, timeout, stream, send) {
    return new Promise(function (resolve, reject) {
      var id = ++sequence;
      var callback = "__posshell_cb" + id;
      var slot = takeSlot();
      var answers = [];
      var timer = null;
      var done = false;
      function finish() {
        done = true;
        if (timer !== null) clearTimeout(timer);
        delete root[callback];
      }
      root[callback] = function (kind, value) {
        if (done) return;
        if (kind === "answer") {
          answers.push(value);
          return;
        }
        finish();
        root[variableName(slot)] = undefined;
        freeSlots.push(slot);
        resolve(stream ? answers : answers[0]);
      };
      var call = {
        callback: callback,
        variable: variableName(slot),
        answer: "window." + callback + "&&" + callback + "(\"answer\",[val])",
        literal: "window." + callback + "&&" + callback + "(\"answer\",\"[val]\")",
        plain: "window." + callback + "&&" + callback + "(\"answer\",\"\")",
        download: "window." + callback + "&&" + callback + "(\"answer\",\"[code]\")"
      };
      try {
        send(call);
        writeConsole([["cmd", SENTINEL], ["variable", call.variable],
                      ["return", "window." + callback + "&&" + callback + "(\"end\")"]]);
      } catch (e) {
        finish();
        freeSlots.push(slot);
        reject(e);
        return;
      }
      if (timeout > 0 && timeout !== Infinity) {
        timer = setTimeout(function () {
          if (done) return;
          finish();
          reject(new TimeoutError("posshell: \"" + name + "\" got no answer within " + timeout + " ms", name));
        }, timeout);
      }
    });
  }

  function textOf(value, what) {
    if (typeof value === "string") return value;
    if (typeof value === "number" && isFinite(value)) return String(value);
    throw new TypeError("posshell: " + what + " must be a string or a number");
  }

  // The shell reads a field from the first "key=" anywhere in the message up to the next CR LF,
  // so fields go in an order in which no earlier text holds a later field's "key=". Returns the
  // message text, or throws when no such order exists.
  function composeConsole(fields) {
    var rest = fields.slice();
    var text = "";
    while (rest.length) {
      var picked = -1;
      for (var i = 0; i < rest.length && picked < 0; i++) {
        var line = rest[i][0] + "=" + rest[i][1] + "\r\n";
        var clash = false;
        for (var j = 0; j < rest.length && !clash; j++) {
          if (j !== i && line.indexOf(rest[j][0] + "=") >= 0) clash = true;
        }
        if (!clash) picked = i;
      }
      if (picked < 0) throw new TypeError("posshell: fields " + rest.map(function (f) { return f[0]; }).join(", ") + " hold each other's names followed by \"=\"; the shell would misread them");
      text += rest[picked][0] + "=" + rest[picked][1] + "\r\n";
      rest.splice(picked, 1);
    }
    return text;
  }

  function writeConsole(fields) {
    if (!nativeLog) throw new Error("posshell: no console");
    nativeLog(composeConsole(fields));
  }

  function consoleFields(cmd, fields) {
    if (typeof cmd !== "string" || cmd === "") throw new TypeError("posshell.console: the command name must be a non-empty string");
    var list = [["cmd", cmd]];
    var names = fields ? Object.keys(fields) : [];
    names.forEach(function (key) {
      if (KIT_FIELDS[key]) throw new TypeError("posshell.console: the kit fills \"" + key + "\" itself");
      if (key === "" || /[=\r\n]/.test(key)) throw new TypeError("posshell.console: bad field name \"" + key + "\"");
      var value = textOf(fields[key], "field \"" + key + "\"");
      if (value.indexOf("\r\n") >= 0) throw new TypeError("posshell.console: field \"" + key + "\" holds CR LF, which ends a field (commands that take text decode \"#13#10\")");
      list.push([key, value]);
    });
    return list;
  }

  function consoleCall(cmd, fields, options) {
    try {
      var list = consoleFields(cmd, fields);
      var timeout = timeoutOf(options);
    } catch (e) {
      return Promise.reject(e);
    }
    return startCall(cmd, timeout, !!STREAMS[cmd], function (call) {
      writeConsole(list.concat([["variable", call.variable], ["return", call.answer]]));
    });
  }

  // Sends one JSON command through script dialogs: whole when short, else in chunks that the
  // shell gathers between "cmd_begin" and "cmd_end". Every "=" is written as \u003d, so that no
  // text but a chunk ever holds "cmd_list=".
  function writeDialog(object) {
    if (!nativeAlert) throw new Error("posshell: no alert");
    var text = "cmd_body=" + JSON.stringify(object).replace(/=/g, "\\u003d");
    var size = kit.chunkSize;
    if (typeof size !== "number" || !(size >= 16)) throw new TypeError("posshell.chunkSize must be at least 16");
    if (text.length <= size) {
      nativeAlert(text);
      return;
    }
    nativeAlert("cmd_begin");
    for (var at = 0; at < text.length;) {
      var end = Math.min(at + size, text.length);
      var last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--; // never split a pair
      nativeAlert("cmd_list=" + text.slice(at, end));
      at = end;
    }
    nativeAlert("cmd_end");
  }

  function dialogCall(command, options) {
    try {
      if (!command || typeof command !== "object" || Array.isArray(command)) throw new TypeError("posshell.dialog: the command must be an object");
      var cmd = command.cmd === undefined ? "" : command.cmd;
      if (typeof cmd !== "string") throw new TypeError("posshell.dialog: cmd must be a string");
      var timeout = timeoutOf(options);
      var object = {};
      var fillTerminal = false;
      Object.keys(command).forEach(function (key) {
        var value = command[key];
        if (key === TERMINAL_MEMBER && value === true) {
          fillTerminal = true;
          return;
        }
        if (value === undefined) return;
        if (NUMBER_MEMBERS[key] && typeof value === "number") {
          if (!isFinite(value)) throw new TypeError("posshell: member \"" + key + "\" must be a finite number");
          object[key] = value;
          return;
        }
        object[key] = textOf(value, "member \"" + key + "\"");
      });
      var answer = DIALOG_ANSWERS[cmd];
      if (answer && object[answer[0]]) answer = null; // the page's own template: no answer to wait for
    } catch (e) {
      return Promise.reject(e);
    }
    return startCall(cmd || "(dialog)", timeout, false, function (call) {
      if (answer) {
        object[answer[0]] = call[answer[1] === "variable" ? "answer" : answer[1]];
        if (answer[1] === "variable") object.variable = call.variable;
      }
      if (fillTerminal) object[TERMINAL_MEMBER] = call.literal;
      writeDialog(object);
    });
  }

  var kit = {
    version: version,
    /** Time-out of a call in milliseconds when its options name none; 0 waits for ever. */
    defaultTimeout: 30000,
    /** Longest script-dialog text; longer commands go in chunks. */
    chunkSize: 8192,
    /** The short answers many commands share. */
    OK: "1",
    FAILED: "-1",
    NOTHING: "0",
    TimeoutError: TimeoutError,
    console: consoleCall,
    dialog: dialogCall
  };
  return kit;
});
