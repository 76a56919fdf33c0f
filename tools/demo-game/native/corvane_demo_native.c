/* The demo game's native library: one JNI function, so that a launch proves the natives folder
   holds a library this machine can load and call. */
#include <jni.h>

JNIEXPORT jint JNICALL Java_corvane_demo_DemoGame_nativeMultiply(JNIEnv *env, jclass cls, jint a,
                                                                 jint b) {
  (void)env;
  (void)cls;
  return a * b;
}
