// Type definitions of the posshell page kit (posshell.js): promise wrappers for the shell's
// console and dialog command channels. Every command, its fields and answers: docs/commands.md.

declare namespace posshell {
  /** Options of one call. */
  interface CallOptions {
    /**
     * Milliseconds to wait for the shell before the call rejects with a TimeoutError;
     * 0 waits for ever. Default: posshell.defaultTimeout (30000). Give commands that wait
     * for the cashier ("打印" with a preview, a message box) a longer one, or 0.
     */
    timeout?: number;
  }

  /**
   * JSON.parse of the answer of dialog "打印机状态" (members 打印机: a queue name, empty for
   * the default queue). state_reasons are CUPS printer-state-reasons such as
   * "media-empty-error", "media-low-report", "cover-open-error".
   */
  interface PrinterStatus {
    name: string;
    state: "idle" | "processing" | "stopped" | "not-found" | "unreachable";
    state_reasons: string[];
    message: string;
    pending_jobs: number;
  }

  /** A field or member value: numbers are sent as their decimal text. */
  type Text = string | number;

  /**
   * What a call resolves with, once the shell has handled the command (the kit follows each
   * command with "GetWindowMessageId", which answers at once; the shell handles commands in
   * arrival order, so its answer means the command before it has ended):
   *
   * - the command's answer exactly as the shell delivered it: a text such as "1" (done),
   *   "-1" (failed), "0" (nothing), a value read, JSON text ("SQLite_GetTable"), or an event
   *   object ("创建ACCESS") - see docs/commands.md for each command;
   * - undefined when the command answers nothing: commands without an answer, and commands
   *   that failed without answering (a failure the shell shows in its error box, a dialog
   *   command that ended silently, such as an INI write refused);
   * - for "执行SQL", the array of every event object it delivered, in order.
   *
   * The call rejects with a TimeoutError when the shell has not handled the command within
   * the time-out (not a trusted page, not inside the shell, or a box still open), with a
   * TypeError when the command cannot be written (see console() and dialog()), with an Error
   * when the page has no console or alert, and never otherwise. A late answer to a call that
   * timed out is dropped.
   */
  type Answer = string | object | undefined;

  /** The error of a call that timed out. */
  class TimeoutError extends Error {
    readonly name: "TimeoutError";
    /** The command's name ("(dialog)" for a dialog command without cmd). */
    readonly command: string;
  }

  /**
   * Sends a console command: "cmd" is `cmd`, then the fields. The kit fills "variable" (a
   * page variable of its own for this call) and "return" (its callback), so `fields` must
   * not hold cmd, variable or return. A value holding CR LF is refused (TypeError): CR LF
   * ends a field; the commands that take text decode "#13#10". The fields are written in an
   * order in which the shell reads each back as given (it takes the first "key=" anywhere);
   * fields whose values hold each other's "name=" in every order are refused (TypeError).
   */
  function console(cmd: string, fields?: Record<string, Text>, options?: CallOptions):
    Promise<Answer>;

  /**
   * Sends a dialog (JSON) command. Every member is sent as a JSON string (the shell ends a
   * command silently on any other type). Commands whose answer is a script template in a
   * member get it filled by the kit when the page leaves it out or empty:
   *   "复制" 事件_复制回调 (resolves ""), "读DIY_ini" 值 and variable (the value),
   *   "读ini" 值 (the value), "打印" 事件_打印结束 (the print status, e.g. "005"),
   *   "打印机状态" 事件_打印机状态 and variable (JSON text of a PrinterStatus),
   *   "下载" 事件_下载结束 ("1" or "-1"),
   * and the member 获取终端号 when it is `true` (the terminal number). A page that gives its
   * own template keeps it, and the call resolves undefined when the command has ended.
   * Values written into a script as they are ("读ini", "打印", 获取终端号) must not hold
   * a line break (U+000A, U+000D, U+2028, U+2029); such a value resolves undefined.
   * A command longer than posshell.chunkSize is sent in chunks ("cmd_begin", "cmd_list=",
   * "cmd_end"); the JSON text writes "=" as \u003d.
   */
  function dialog(command: {cmd?: string; [member: string]: Text | boolean | undefined},
                  options?: CallOptions): Promise<Answer>;

  /** Default time-out of a call in milliseconds (30000); 0 waits for ever. */
  let defaultTimeout: number;
  /** Longest script-dialog text the kit sends in one piece (8192 UTF-16 code units). */
  let chunkSize: number;
  /** The kit's version. */
  const version: string;
  /** The short answers many commands share. */
  const OK: "1";
  const FAILED: "-1";
  const NOTHING: "0";
}
