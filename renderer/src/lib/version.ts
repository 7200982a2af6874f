// Defined by the build (vite.config.ts) from the project() line of the top CMakeLists.txt.
declare const __LQ_VERSION__: string;

/** The product's version, "major.minor.patch": the one number the native build also carries. */
export const appVersion: string = __LQ_VERSION__;
