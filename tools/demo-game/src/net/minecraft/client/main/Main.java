// The game's own entry point, as a real client JAR has it: the demo game behind it. Its package is
// the one a mod loader's "minecraft" module holds, so a class path or module layer that has the
// client twice fails as it does for a real game.
package net.minecraft.client.main;

public final class Main {
  private Main() {}

  public static void main(String[] args) throws Exception {
    corvane.demo.DemoGame.main(args);
  }
}
