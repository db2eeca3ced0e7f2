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

  /**
   * A field or member value: numbers are sent as their decimal text, except for the members
   * the shell reads as numbers ("打印" Copies), which are sent as JSON numbers.
   */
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
   * command silently on any other type), except a number for Copies, sent as a JSON number. Commands whose answer is a script template in a
   * member get it filled by the kit when the page leaves it out or empty:
   *   "复制" 事件_复制回调 (resolves ""), "读DIY_ini" 值 and variable (the value),
   *   "读ini" 值 (the value), "打印" 事件_打印结束 (the print status, e.g. "005"),
   *   "打印机状态" 事件_打印机状态 and variable (JSON text of a PrinterStatus),
   *   "下载" 事件_下载结束 ("1" or "-1"),
   *   "打印记录" 事件_打印记录 and variable (JSON text of a PrintJournalPage),
   *   "重打印" 事件_重打印结束 and variable (the reprint's status, e.g. "005"),
   *   "导出打印记录" 事件_导出结束 and variable ("1" or "-1"),
   * and the member 获取终端号 when it is `true` (the terminal number). A page that gives its
   * own template keeps it, and the call resolves undefined when the command has ended.
   * Every answer arrives as the exact text the shell had, whatever characters it holds: the
   * shell writes it into the kit's template only as escaped string-literal content.
   * A command longer than posshell.chunkSize is sent in chunks ("cmd_begin", "cmd_list=",
   * "cmd_end"); the JSON text writes "=" as \u003d.
   */
  function dialog(command: {cmd?: string; [member: string]: Text | boolean | undefined},
                  options?: CallOptions): Promise<Answer>;

  /** One print journal entry as "打印记录" lists it (documents are never listed). */
  interface PrintJournalEntry {
    id: number;
    /** "yyyy-MM-dd HH:mm:ss", local time of the till. */
    time: string;
    terminal: string;
    template: string;
    folder: string;
    /** The template file's digest when it printed. */
    digest: string;
    operation: string;
    copies: number;
    /** The final print status: "005", or a code, ":" and a message. */
    status: string;
    printer: string;
    /** CUPS job ids, one per copy. */
    jobs: number[];
    /** The entry this one printed again; 0 for a job of its own. */
    reprint_of: number;
    /** Size of the stored document in bytes (0: none kept). */
    bytes: number;
  }

  /** The answer of "打印记录" once parsed with JSON.parse. */
  type PrintJournalPage =
    | {code: 1; total: number; page: number; size: number; rows: PrintJournalEntry[]}
    | {code: -1; msg: string};

  /** Members of the print journal's commands (all sent as strings). */
  interface PrintJournalQuery {
    cmd: "打印记录";
    开始时间?: string;
    结束时间?: string;
    mb_file?: string;
    FileID?: string;
    状态?: string;
    页?: Text;
    每页?: Text;
  }
  interface Reprint {
    cmd: "重打印";
    记录号: Text;
    打印机?: string;
    Copies?: Text;
  }
  interface ExportPrintJournal {
    cmd: "导出打印记录";
    记录号: Text;
    savefile: string;
  }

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
