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
//   processors                what a real installer does with its install profile for a client:
//                             it writes version.json to versions/<id>/<id>.json, then runs each
//                             processor whose "sides" are absent or name "client", in order. A
//                             processor needs its "jar" and "classpath" libraries below
//                             DIR/libraries and every input it names there (a "[coordinate]",
//                             directly or through "data"); it writes the files after its
//                             "--output", "--slim" and "--extra" arguments and its "outputs" keys:
//                             with "--apply" the installer entry named there (the "binary
//                             patches", which here are the patched client itself), else a small
//                             JAR (".jar") or a text naming the file. Nothing else is written, and
//                             nothing is downloaded: the game's own JAR ({MINECRAFT_JAR}), which a
//                             real installer fetches when it is missing, is not needed, and the
//                             outputs' checksums are not checked.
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
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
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
            case "processors":
                runProcessors(dir);
                break;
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

    private static final Set<String> OUTPUT_OPTIONS = Set.of("--output", "--slim", "--extra");

    @SuppressWarnings("unchecked")
    private static void runProcessors(Path dir) throws IOException {
        String profileText = resource("install_profile.json");
        String versionText = resource("version.json");
        if (profileText == null || versionText == null) fail(1, "no install profile in the installer");
        Map<String, Object> profile = (Map<String, Object>) new Json(profileText).value();
        Map<String, Object> version = (Map<String, Object>) new Json(versionText).value();
        String id = (String) version.get("id");
        write(inside(dir, "versions/" + id + "/" + id + ".json"), versionText.getBytes(StandardCharsets.UTF_8));

        Map<String, String> values = new LinkedHashMap<>();
        values.put("ROOT", dir.toString());
        values.put("SIDE", "client");
        values.put("MINECRAFT_VERSION", (String) profile.get("minecraft"));
        values.put("LIBRARY_DIR", dir.resolve("libraries").toString());
        values.put("INSTALLER", ownJar().toString());
        String game = (String) profile.get("minecraft");
        values.put("MINECRAFT_JAR", dir.resolve("versions/" + game + "/" + game + ".jar").toString());
        Object data = profile.get("data");
        if (data instanceof Map) {
            for (Map.Entry<String, Object> e : ((Map<String, Object>) data).entrySet()) {
                String client = (String) ((Map<String, Object>) e.getValue()).get("client");
                values.put(e.getKey(), client);
            }
        }
        for (Object item : (List<Object>) profile.get("processors")) {
            Map<String, Object> processor = (Map<String, Object>) item;
            List<Object> sides = (List<Object>) processor.get("sides");
            if (sides != null && !sides.contains("client")) continue;
            List<String> needed = new ArrayList<>();
            needed.add((String) processor.get("jar"));
            for (Object entry : (List<Object>) processor.get("classpath")) needed.add((String) entry);
            for (String library : needed) {
                Path file = dir.resolve("libraries").resolve(artifactPath(library));
                if (!Files.isRegularFile(file)) fail(1, "missing library " + file);
            }
            List<Object> args = (List<Object>) processor.get("args");
            Set<Path> outputs = new HashSet<>();
            byte[] patches = null;
            for (int i = 0; i + 1 < args.size(); i++) {
                String option = (String) args.get(i);
                if (OUTPUT_OPTIONS.contains(option)) outputs.add(resolve(dir, (String) args.get(i + 1), values));
                if (option.equals("--apply")) {
                    String entry = values.get(key((String) args.get(i + 1)));
                    if (entry == null || !entry.startsWith("/")) fail(1, "no binary patches named by " + args.get(i + 1));
                    patches = resourceBytes(entry.substring(1));
                    if (patches == null) fail(1, "no entry " + entry);
                }
            }
            Object named = processor.get("outputs");
            if (named instanceof Map)
                for (String output : ((Map<String, Object>) named).keySet()) outputs.add(resolve(dir, output, values));
            // Inputs from the libraries folder: what earlier processors wrote, or the launcher fetched.
            for (Object arg : args) {
                String text = (String) arg;
                if (!isArtifact(text, values)) continue;
                Path file = resolve(dir, text, values);
                if (!outputs.contains(file) && !Files.isRegularFile(file)) fail(1, "missing input " + file);
            }
            for (Path output : outputs) {
                if (!output.startsWith(dir)) fail(1, "output outside the game folder: " + output);
                String name = output.getFileName().toString();
                if (patches != null) write(output, patches);
                else if (name.endsWith(".jar")) write(output, smallJar("corvane/fake/" + name + ".txt"));
                else write(output, ("fake installer output " + name + "\n").getBytes(StandardCharsets.UTF_8));
            }
        }
    }

    private static String key(String arg) {
        return arg.startsWith("{") && arg.endsWith("}") ? arg.substring(1, arg.length() - 1) : null;
    }

    // Whether the argument names a file of the libraries folder: "[coordinate]", or a data value
    // that is one.
    private static boolean isArtifact(String arg, Map<String, String> values) {
        String k = key(arg);
        String value = k == null ? arg : values.get(k);
        return value != null && value.startsWith("[") && value.endsWith("]");
    }

    private static Path resolve(Path dir, String arg, Map<String, String> values) {
        String k = key(arg);
        String value = arg;
        if (k != null) {
            value = values.get(k);
            if (value == null) fail(1, "unknown value " + arg);
        } else {
            for (Map.Entry<String, String> e : values.entrySet())
                value = value.replace("{" + e.getKey() + "}", e.getValue());
        }
        if (value.startsWith("[") && value.endsWith("]"))
            return dir.resolve("libraries").resolve(artifactPath(value.substring(1, value.length() - 1))).normalize();
        return Paths.get(value).toAbsolutePath().normalize();
    }

    // group:artifact:version[:classifier][@extension] below a libraries folder.
    private static String artifactPath(String coordinate) {
        String extension = "jar";
        int at = coordinate.indexOf('@');
        if (at >= 0) {
            extension = coordinate.substring(at + 1);
            coordinate = coordinate.substring(0, at);
        }
        String[] p = coordinate.split(":");
        String file = p[1] + "-" + p[2] + (p.length > 3 ? "-" + p[3] : "") + "." + extension;
        return p[0].replace('.', '/') + "/" + p[1] + "/" + p[2] + "/" + file;
    }

    private static byte[] smallJar(String... names) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (ZipOutputStream zip = new ZipOutputStream(bytes)) {
            for (String name : names) {
                zip.putNextEntry(new ZipEntry(name));
                zip.write(name.getBytes(StandardCharsets.UTF_8));
                zip.closeEntry();
            }
        }
        return bytes.toByteArray();
    }

    // A JSON reader of what the documents hold: objects (in order), arrays, strings, numbers,
    // true, false and null.
    private static final class Json {
        private final String text;
        private int at = 0;

        Json(String text) {
            this.text = text;
        }

        Object value() {
            space();
            if (at >= text.length()) throw new IllegalArgumentException("JSON ends early");
            char c = text.charAt(at);
            if (c == '{') {
                Map<String, Object> object = new LinkedHashMap<>();
                at++;
                space();
                if (peek() == '}') {
                    at++;
                    return object;
                }
                while (true) {
                    space();
                    String name = string();
                    space();
                    expect(':');
                    object.put(name, value());
                    space();
                    if (peek() == ',') {
                        at++;
                        continue;
                    }
                    expect('}');
                    return object;
                }
            }
            if (c == '[') {
                List<Object> array = new ArrayList<>();
                at++;
                space();
                if (peek() == ']') {
                    at++;
                    return array;
                }
                while (true) {
                    array.add(value());
                    space();
                    if (peek() == ',') {
                        at++;
                        continue;
                    }
                    expect(']');
                    return array;
                }
            }
            if (c == '"') return string();
            for (String word : new String[] {"true", "false", "null"}) {
                if (text.startsWith(word, at)) {
                    at += word.length();
                    return word.equals("null") ? null : Boolean.valueOf(word);
                }
            }
            int start = at;
            while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0) at++;
            if (start == at) throw new IllegalArgumentException("unexpected " + c + " at " + at);
            return Double.valueOf(text.substring(start, at));
        }

        private String string() {
            expect('"');
            StringBuilder out = new StringBuilder();
            while (true) {
                char c = text.charAt(at++);
                if (c == '"') return out.toString();
                if (c != '\\') {
                    out.append(c);
                    continue;
                }
                char e = text.charAt(at++);
                switch (e) {
                case 'n': out.append('\n'); break;
                case 't': out.append('\t'); break;
                case 'r': out.append('\r'); break;
                case 'b': out.append('\b'); break;
                case 'f': out.append('\f'); break;
                case 'u':
                    out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                    at += 4;
                    break;
                default: out.append(e);
                }
            }
        }

        private char peek() {
            return at < text.length() ? text.charAt(at) : '\0';
        }

        private void expect(char c) {
            if (peek() != c) throw new IllegalArgumentException("expected " + c + " at " + at);
            at++;
        }

        private void space() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) at++;
        }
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
        byte[] bytes = resourceBytes(name);
        return bytes == null ? null : new String(bytes, StandardCharsets.UTF_8);
    }

    private static byte[] resourceBytes(String name) throws IOException {
        try (InputStream in = FakeInstaller.class.getResourceAsStream("/" + name)) {
            if (in == null) return null;
            return in.readAllBytes();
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
