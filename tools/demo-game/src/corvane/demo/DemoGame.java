// The demo game: a stand-in for a game client that prints what it was started with and then does
// what its environment asks. It runs the same whether a test spawns it or the launcher does.
//
// It always prints, on standard output, one line each:
//   "demo-game: started"
//   "arg[<i>]=<argument i>"            for every argument, in order
//   "java.class.path=<its value>"
//   "native: corvane_demo_native 6*7=<what the library answered>" when its native library loads
//       from java.library.path, else "native: none"
//   "cwd=<working folder>"
//   "player=<value after --username>"  (empty when there is no --username)
// then acts on these variables, in this order (each only when set):
//   DEMO_GAME_ON_TERM        what a termination request (SIGTERM) does:
//                            "save:<path>": the game "saves": it prints "demo-game: saving",
//                            waits DEMO_GAME_SAVE_MS (default 0), writes "demo-game: saved\n" to
//                            <path> (through a temporary file and a rename) and exits 143, as a
//                            JVM does on SIGTERM
//                            "ignore": the request is ignored; only a forced end stops the game
//   DEMO_GAME_STDOUT_HEX / DEMO_GAME_STDERR_HEX  bytes given as hex digits ("e4b8ad0a"), written raw
//   DEMO_GAME_STDOUT_BYTES / DEMO_GAME_STDERR_BYTES  N bytes of the pattern below, as fast as it can;
//       with both set the streams take turns in pieces of DEMO_GAME_CHUNK bytes (default 65536)
//       pattern: stdout repeats "abcdefghijklmnopqrstuvwxyz0123456789\n", stderr repeats
//       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", both cut at N bytes
//   DEMO_GAME_CLOSE_STDOUT   closes standard output (the process goes on)
//   DEMO_GAME_WAIT           "stdin": waits until standard input has a line or ends
//                            "file:<path>": waits until that path exists
//       before waiting it prints "demo-game: waiting" (on standard error when stdout is closed)
//   DEMO_GAME_LAST_LINE      printed as the last line on standard output, right before the end
//   DEMO_GAME_EXIT_CODE      the exit code (default 0); with DEMO_GAME_CRASH set the process ends
//                            at once through Runtime.halt, without shutdown hooks ("a crash")
// Without any of them it prints "demo-game: stopped" and exits with 0.
package corvane.demo;

import java.io.BufferedReader;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

public final class DemoGame {
  private static final byte[] OUT_PATTERN =
      "abcdefghijklmnopqrstuvwxyz0123456789\n".getBytes(StandardCharsets.US_ASCII);
  private static final byte[] ERR_PATTERN =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n".getBytes(StandardCharsets.US_ASCII);

  private static final OutputStream rawOut = new FileOutputStream(FileDescriptor.out);
  private static final OutputStream rawErr = new FileOutputStream(FileDescriptor.err);
  private static final PrintStream out = new PrintStream(rawOut, true, StandardCharsets.UTF_8);
  private static final PrintStream err = new PrintStream(rawErr, true, StandardCharsets.UTF_8);
  private static boolean stdoutClosed = false;

  public static void main(String[] args) throws Exception {
    out.println("demo-game: started");
    String player = "";
    for (int i = 0; i < args.length; i++) {
      out.println("arg[" + i + "]=" + args[i]);
      if (args[i].equals("--username") && i + 1 < args.length) player = args[i + 1];
    }
    out.println("java.class.path=" + System.getProperty("java.class.path", ""));
    out.println(nativeLine());
    out.println("cwd=" + Paths.get("").toAbsolutePath());
    out.println("player=" + player);

    String onTerm = System.getenv("DEMO_GAME_ON_TERM");
    if (onTerm != null) handleTermination(onTerm);

    String hex = System.getenv("DEMO_GAME_STDOUT_HEX");
    if (hex != null) writeRaw(rawOut, fromHex(hex));
    hex = System.getenv("DEMO_GAME_STDERR_HEX");
    if (hex != null) writeRaw(rawErr, fromHex(hex));

    long outBytes = longEnv("DEMO_GAME_STDOUT_BYTES", 0);
    long errBytes = longEnv("DEMO_GAME_STDERR_BYTES", 0);
    if (outBytes > 0 || errBytes > 0) writeBursts(outBytes, errBytes, (int) longEnv("DEMO_GAME_CHUNK", 65536));

    if (System.getenv("DEMO_GAME_CLOSE_STDOUT") != null) {
      out.flush();
      rawOut.close();
      stdoutClosed = true;
    }

    String wait = System.getenv("DEMO_GAME_WAIT");
    if (wait != null) {
      (stdoutClosed ? err : out).println("demo-game: waiting");
      if (wait.equals("stdin")) {
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8)).readLine();
      } else if (wait.startsWith("file:")) {
        java.nio.file.Path file = Paths.get(wait.substring(5));
        while (!Files.exists(file)) Thread.sleep(5);
      } else {
        err.println("demo-game: unknown DEMO_GAME_WAIT " + wait);
        System.exit(2);
      }
    }

    String last = System.getenv("DEMO_GAME_LAST_LINE");
    int code = (int) longEnv("DEMO_GAME_EXIT_CODE", 0);
    if (last != null && !stdoutClosed) out.println(last);
    else if (last == null && !stdoutClosed) out.println("demo-game: stopped");
    out.flush();
    err.flush();
    endingOnItsOwn = true;
    if (System.getenv("DEMO_GAME_CRASH") != null) Runtime.getRuntime().halt(code);
    System.exit(code);
  }

  // Answered by the C library of tools/demo-game/native, which the launcher unpacks from the
  // game's native archive.
  private static native int nativeMultiply(int a, int b);

  private static String nativeLine() {
    try {
      System.loadLibrary("corvane_demo_native");
      return "native: corvane_demo_native 6*7=" + nativeMultiply(6, 7);
    } catch (UnsatisfiedLinkError e) {
      return "native: none";
    }
  }

  private static volatile boolean endingOnItsOwn = false;

  private static void handleTermination(String mode) throws Exception {
    if (mode.equals("ignore")) {
      // sun.misc.Signal through reflection: the build stays free of internal-API warnings.
      Class<?> signal = Class.forName("sun.misc.Signal");
      Class<?> handler = Class.forName("sun.misc.SignalHandler");
      Object ignore = handler.getField("SIG_IGN").get(null);
      signal.getMethod("handle", signal, handler)
          .invoke(null, signal.getConstructor(String.class).newInstance("TERM"), ignore);
    } else if (mode.startsWith("save:")) {
      java.nio.file.Path file = Paths.get(mode.substring(5));
      long saveMs = longEnv("DEMO_GAME_SAVE_MS", 0);
      // A JVM runs its shutdown hooks on SIGTERM; the normal end of main does not save.
      Runtime.getRuntime().addShutdownHook(new Thread(() -> {
        if (endingOnItsOwn) return;
        try {
          out.println("demo-game: saving");
          if (saveMs > 0) Thread.sleep(saveMs);
          java.nio.file.Path part = file.resolveSibling(file.getFileName() + ".part");
          Files.write(part, "demo-game: saved\n".getBytes(StandardCharsets.UTF_8));
          Files.move(part, file, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        } catch (Exception e) {
          err.println("demo-game: save failed: " + e);
        }
      }));
    } else {
      err.println("demo-game: unknown DEMO_GAME_ON_TERM " + mode);
      System.exit(2);
    }
  }

  private static void writeRaw(OutputStream stream, byte[] bytes) throws IOException {
    stream.write(bytes);
    stream.flush();
  }

  // Writes the patterns; with both streams the pieces alternate so the reader sees them interleaved.
  private static void writeBursts(long outBytes, long errBytes, int chunk) throws IOException {
    if (chunk <= 0) chunk = 65536;
    byte[] outBuf = filled(OUT_PATTERN, chunk + OUT_PATTERN.length);
    byte[] errBuf = filled(ERR_PATTERN, chunk + ERR_PATTERN.length);
    long outDone = 0, errDone = 0;
    while (outDone < outBytes || errDone < errBytes) {
      if (outDone < outBytes) outDone += piece(rawOut, outBuf, OUT_PATTERN.length, outDone, outBytes, chunk);
      if (errDone < errBytes) errDone += piece(rawErr, errBuf, ERR_PATTERN.length, errDone, errBytes, chunk);
    }
  }

  private static int piece(OutputStream s, byte[] buf, int period, long done, long total, int chunk)
      throws IOException {
    int n = (int) Math.min(chunk, total - done);
    s.write(buf, (int) (done % period), n);
    return n;
  }

  private static byte[] filled(byte[] pattern, int size) {
    byte[] b = new byte[size];
    for (int i = 0; i < size; i++) b[i] = pattern[i % pattern.length];
    return b;
  }

  private static byte[] fromHex(String hex) {
    byte[] b = new byte[hex.length() / 2];
    for (int i = 0; i < b.length; i++)
      b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
    return b;
  }

  private static long longEnv(String name, long fallback) {
    String v = System.getenv(name);
    if (v == null || v.isEmpty()) return fallback;
    return Long.parseLong(v.trim());
  }
}
