// A stand-in for the Forge and NeoForge installers: run as "java -jar installer.jar
// --install-client DIR" (NeoForge) or "--installClient DIR" (Forge), it writes into the game folder
// DIR what its script inside the JAR says, the way a real installer writes its version folder and
// libraries.
//
// The installer JAR holds, beside these classes, "install_profile.json" and "version.json" (read by
// the launcher) and "fake-installer.txt", one step per line:
//   mode FLAG                 the flag it must be run with (--install-client or --installClient)
//   require PATH              PATH below DIR must exist (a library the launcher fetched ahead)
//   copy ENTRY PATH           the JAR's entry ENTRY is written to PATH below DIR
//   jar PATH NAME...          a small ZIP archive with one entry per NAME is written to PATH
//   write PATH TEXT...        the words TEXT are written to PATH
// A real installer also wants DIR/launcher_profiles.json; this one fails without it too.
//
// Knobs (environment variables):
//   FAKE_INSTALLER_LOG=FILE   appends one line per run: the arguments, the installer JAR and the
//                             working folder, separated by tabs
//   FAKE_INSTALLER_EXIT=N     ends with exit code N before writing anything
//   FAKE_INSTALLER_HANG=1     never ends; with FAKE_INSTALLER_CHILD_PID_FILE=FILE it first starts a
//                             child process ("sleep") and writes its pid and a line end there
//
// "java -jar fake-installer.jar --make-installer OUT PROFILE VERSION SCRIPT" writes an installer
// JAR: these classes with the three given files under their names above (for the local mirror).
package corvane.fake;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

public final class FakeInstaller {
    private FakeInstaller() {}

    public static void main(String[] args) throws Exception {
        if (args.length == 5 && args[0].equals("--make-installer")) {
            makeInstaller(Paths.get(args[1]), Paths.get(args[2]), Paths.get(args[3]), Paths.get(args[4]));
            return;
        }
        log(args);
        String code = System.getenv("FAKE_INSTALLER_EXIT");
        if (code != null && !code.isEmpty()) {
            System.err.println("fake installer: failing on request with exit code " + code);
            System.exit(Integer.parseInt(code.trim()));
        }
        if ("1".equals(System.getenv("FAKE_INSTALLER_HANG"))) hang();

        if (args.length != 2) fail(2, "usage: --install-client DIR | --installClient DIR");
        String flag = args[0];
        Path dir = Paths.get(args[1]).toAbsolutePath();
        if (!Files.isDirectory(dir)) fail(1, "not a folder: " + dir);
        if (!Files.isRegularFile(dir.resolve("launcher_profiles.json")))
            fail(1, "There is no minecraft launcher profile in " + dir);

        String script = resource("fake-installer.txt");
        if (script == null) fail(1, "no fake-installer.txt in the installer");
        for (String raw : script.split("\n")) {
            String line = raw.trim();
            if (line.isEmpty() || line.startsWith("#")) continue;
            String[] words = line.split("\\s+");
            switch (words[0]) {
            case "mode":
                if (!words[1].equals(flag)) fail(2, "unknown option " + flag + ", expected " + words[1]);
                break;
            case "require":
                if (!Files.isRegularFile(inside(dir, words[1]))) fail(1, "missing library " + words[1]);
                break;
            case "copy": {
                String content = resource(words[1]);
                if (content == null) fail(1, "no entry " + words[1]);
                write(inside(dir, words[2]), content.getBytes(StandardCharsets.UTF_8));
                break;
            }
            case "jar": {
                ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                try (ZipOutputStream zip = new ZipOutputStream(bytes)) {
                    for (int i = 2; i < words.length; i++) {
                        zip.putNextEntry(new ZipEntry(words[i]));
                        zip.write(words[i].getBytes(StandardCharsets.UTF_8));
                        zip.closeEntry();
                    }
                }
                write(inside(dir, words[1]), bytes.toByteArray());
                break;
            }
            case "write": {
                StringBuilder text = new StringBuilder();
                for (int i = 2; i < words.length; i++) text.append(i > 2 ? " " : "").append(words[i]);
                write(inside(dir, words[1]), text.toString().getBytes(StandardCharsets.UTF_8));
                break;
            }
            default:
                fail(1, "unknown step " + words[0]);
            }
        }
        System.out.println("fake installer: installed into " + dir);
    }

    private static void fail(int code, String message) {
        System.err.println("fake installer: " + message);
        System.exit(code);
    }

    // A path of the script below the game folder; the script is ours, but stay inside anyway.
    private static Path inside(Path dir, String relative) {
        Path p = dir.resolve(relative).normalize();
        if (!p.startsWith(dir)) fail(1, "path leaves the game folder: " + relative);
        return p;
    }

    private static void write(Path path, byte[] bytes) throws IOException {
        Files.createDirectories(path.getParent());
        Files.write(path, bytes);
    }

    private static String resource(String name) throws IOException {
        try (InputStream in = FakeInstaller.class.getResourceAsStream("/" + name)) {
            if (in == null) return null;
            return new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
    }

    private static void log(String[] args) throws IOException {
        String file = System.getenv("FAKE_INSTALLER_LOG");
        if (file == null || file.isEmpty()) return;
        StringBuilder line = new StringBuilder();
        for (String a : args) line.append(a).append('\t');
        line.append("jar=").append(ownJar()).append('\t');
        line.append("cwd=").append(Paths.get("").toAbsolutePath()).append('\n');
        Files.write(Paths.get(file), line.toString().getBytes(StandardCharsets.UTF_8),
                StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    }

    private static void hang() throws Exception {
        String pidFile = System.getenv("FAKE_INSTALLER_CHILD_PID_FILE");
        if (pidFile != null && !pidFile.isEmpty()) {
            Process child = new ProcessBuilder("sleep", "3600").start();
            // Written in one go (the file may be a FIFO that a test is reading).
            Files.write(Paths.get(pidFile), (child.pid() + "\n").getBytes(StandardCharsets.UTF_8));
        }
        while (true) Thread.sleep(60000);
    }

    private static Path ownJar() throws IOException {
        try {
            return Paths.get(FakeInstaller.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        } catch (java.net.URISyntaxException e) {
            throw new IOException(e);
        }
    }

    private static void makeInstaller(Path out, Path profile, Path version, Path script) throws IOException {
        Path self = ownJar();
        try (ZipFile own = new ZipFile(self.toFile());
             OutputStream file = Files.newOutputStream(out);
             ZipOutputStream zip = new ZipOutputStream(file)) {
            for (Enumeration<? extends ZipEntry> e = own.entries(); e.hasMoreElements();) {
                ZipEntry entry = e.nextElement();
                zip.putNextEntry(new ZipEntry(entry.getName()));
                try (InputStream in = own.getInputStream(entry)) {
                    in.transferTo(zip);
                }
                zip.closeEntry();
            }
            List<Object[]> added = new ArrayList<>();
            added.add(new Object[] {"install_profile.json", profile});
            added.add(new Object[] {"version.json", version});
            added.add(new Object[] {"fake-installer.txt", script});
            for (Object[] a : added) {
                zip.putNextEntry(new ZipEntry((String) a[0]));
                zip.write(Files.readAllBytes((Path) a[1]));
                zip.closeEntry();
            }
        }
    }
}
