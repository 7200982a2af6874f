// The product has one version number: the VERSION of project(lanternquill ...) in the top
// CMakeLists.txt. The native build generates it into the configuration's context; the
// front-end build reads the same line (it runs before CMake), puts it into the page title
// and defines it for the scripts as `__LQ_VERSION__`.

/** Where index.html takes the version. */
export const versionPlaceholder = '%LQ_VERSION%';

/**
 * The "major.minor.patch" of the project() line of a CMakeLists.txt text. Throws when the
 * text has no such line, so a build never goes out without its version.
 */
export function projectVersion(cmakeLists: string): string {
  const found = /^\s*project\(\s*lanternquill\s+VERSION\s+(\d+\.\d+\.\d+)[\s)]/m.exec(cmakeLists);
  if (!found) throw new Error('CMakeLists.txt has no "project(lanternquill VERSION major.minor.patch" line');
  return found[1];
}

/** The page with its version filled in wherever the placeholder stands. */
export function pageWithVersion(html: string, version: string): string {
  return html.split(versionPlaceholder).join(version);
}
