// The bootstrap stand-in: what the main class of a Forge (1.17+) or NeoForge document does before
// the game's first frame, so that a launch that would stop a real modded game stops this one too.
// The local mirror serves this JAR as the loaders' bootstraplauncher library (on the module path,
// as their documents put it).
//
// 1. The class path (java.class.path) less every JAR whose file name starts with an entry of the
//    "ignoreList" system property (default "asm,securejarhandler"; the entries split at ",") and
//    every JAR that is on the module path already (jdk.module.path), as the loaders' own does.
// 2. One module layer of the rest above the boot layer: automatic modules found with
//    ModuleFinder.of, Configuration.resolveAndBind of all of them. No two may hold one package,
//    nor hold a package of a module below them.
// 3. The game files that the "--fml.*" game arguments name, below the "libraryDirectory" system
//    property: the patched client, and the client's SRG and extra JARs. Each must be a file that is
//    not empty.
// 4. The game layer: the patched client as a module above the first layer; then its
//    net.minecraft.client.main.Main is started with the game arguments (the demo game).
// A failure prints the JVM's own error (the exception's text) or the missing file on standard
// error and exits with 1, before any game line. On its way it prints "bootstrap: ..." lines.
package cpw.mods.bootstraplauncher;

import java.io.File;
import java.lang.module.Configuration;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.lang.reflect.InvocationTargetException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;

public final class BootstrapLauncher {
  private BootstrapLauncher() {}

  public static void main(String[] args) throws Throwable {
    ModuleLayer service;
    ModuleLayer game;
    try {
      service = layer(ModuleLayer.boot(), classPathModules());
      System.out.println("bootstrap: service layer " + names(service));
      List<Path> files = gameFiles(args, System.getProperty("libraryDirectory", ""));
      for (Path file : files) {
        if (!Files.isRegularFile(file) || Files.size(file) == 0) {
          System.err.println("bootstrap: missing game file " + file);
          System.exit(1);
        }
      }
      game = layer(service, List.of(files.get(0)));
      System.out.println("bootstrap: game layer " + names(game));
    } catch (RuntimeException e) {
      // FindException, ResolutionException, LayerInstantiationException: the JVM's own words.
      System.err.println(e);
      System.exit(1);
      return;
    }
    for (Module module : game.modules()) {
      if (!module.getPackages().contains("net.minecraft.client.main")) continue;
      Class<?> main = module.getClassLoader().loadClass("net.minecraft.client.main.Main");
      try {
        main.getMethod("main", String[].class).invoke(null, (Object) args);
      } catch (InvocationTargetException e) {
        throw e.getCause();
      }
      return;
    }
    System.err.println("bootstrap: the patched client holds no net.minecraft.client.main");
    System.exit(1);
  }

  private static List<Path> classPathModules() {
    String[] ignores = System.getProperty("ignoreList", "asm,securejarhandler").split(",");
    Set<Path> modulePath = new HashSet<>();
    for (String entry : System.getProperty("jdk.module.path", "").split(File.pathSeparator))
      if (!entry.isEmpty()) modulePath.add(Paths.get(entry).toAbsolutePath().normalize());
    List<Path> out = new ArrayList<>();
    outer:
    for (String entry : System.getProperty("java.class.path", "").split(File.pathSeparator)) {
      if (entry.isEmpty()) continue;
      Path path = Paths.get(entry).toAbsolutePath().normalize();
      String name = path.getFileName().toString();
      for (String ignore : ignores)
        if (name.startsWith(ignore)) continue outer;
      if (modulePath.contains(path)) continue;
      out.add(path);
    }
    return out;
  }

  private static ModuleLayer layer(ModuleLayer parent, List<Path> jars) {
    ModuleFinder finder = ModuleFinder.of(jars.toArray(new Path[0]));
    Set<String> roots = new HashSet<>();
    for (ModuleReference reference : finder.findAll()) roots.add(reference.descriptor().name());
    Configuration configuration =
        parent.configuration().resolveAndBind(finder, ModuleFinder.of(), roots);
    return parent.defineModulesWithOneLoader(configuration, ClassLoader.getSystemClassLoader());
  }

  private static String names(ModuleLayer layer) {
    Set<String> sorted = new TreeSet<>();
    for (Module module : layer.modules()) sorted.add(module.getName());
    return String.join(",", sorted);
  }

  private static String value(String[] args, String option) {
    for (int i = 0; i + 1 < args.length; i++)
      if (args[i].equals(option)) return args[i + 1];
    return null;
  }

  // The patched client first, then the client's SRG and extra JARs, as the loader finds them.
  private static List<Path> gameFiles(String[] args, String libraryDirectory) {
    Path libraries = Paths.get(libraryDirectory);
    String mc = value(args, "--fml.mcVersion");
    String neoForge = value(args, "--fml.neoForgeVersion");
    String forge = value(args, "--fml.forgeVersion");
    Path patched;
    String mcp;
    if (neoForge != null) {
      patched = libraries.resolve("net/neoforged/neoforge/" + neoForge + "/neoforge-" + neoForge
          + "-client.jar");
      mcp = value(args, "--fml.neoFormVersion");
    } else if (forge != null) {
      String group = value(args, "--fml.forgeGroup");
      if (group == null) group = "net.minecraftforge";
      String both = mc + "-" + forge;
      patched = libraries.resolve(group.replace('.', '/') + "/forge/" + both + "/forge-" + both
          + "-client.jar");
      mcp = value(args, "--fml.mcpVersion");
    } else {
      throw new IllegalStateException("no --fml.neoForgeVersion or --fml.forgeVersion argument");
    }
    if (mc == null || mcp == null)
      throw new IllegalStateException("no --fml.mcVersion or MCP/NeoForm version argument");
    String client = mc + "-" + mcp;
    Path folder = libraries.resolve("net/minecraft/client/" + client);
    return List.of(patched, folder.resolve("client-" + client + "-srg.jar"),
        folder.resolve("client-" + client + "-extra.jar"));
  }
}
