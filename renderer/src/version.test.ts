// @vitest-environment node
import { describe, expect, it } from 'vitest';
import cmakeLists from '../../CMakeLists.txt?raw';
import placeholderPage from '../../config/placeholder/index.html?raw';
import page from '../index.html?raw';
import packageLock from '../package-lock.json?raw';
import packageJson from '../package.json?raw';
import { pageWithVersion, projectVersion } from '../projectVersion';
import { appVersion } from './lib/version';

describe('the one version number', () => {
  const version = projectVersion(cmakeLists);

  it('is the one project() sets, and the front end carries the same', () => {
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(appVersion).toBe(version);
    expect(JSON.parse(packageJson).version).toBe(version);
    const lock = JSON.parse(packageLock);
    expect([lock.version, lock.packages[''].version]).toEqual([version, version]);
  });

  it('stands in the title of the built page and of the placeholder page', () => {
    expect(pageWithVersion(page, version)).toContain(`<title>Lanternquill ${version}</title>`);
    expect(placeholderPage).toContain(`<title>Lanternquill ${version}</title>`);
  });

  it.each([
    ['project(lanternquill VERSION 2.10.3 LANGUAGES C CXX)', '2.10.3'],
    ['cmake_minimum_required(VERSION 3.25)\nproject(lanternquill VERSION 1.1.0)', '1.1.0'],
  ])('is read from %j', (text, expected) => expect(projectVersion(text)).toBe(expected));

  it.each([
    'cmake_minimum_required(VERSION 3.25)\nproject(lanternquill LANGUAGES C CXX)',
    'project(lanternquill VERSION 1.1)',
    'project(lanternquill VERSION 1.1.0-rc1)',
    '# project(lanternquill VERSION 1.1.0)',
  ])('stops the build when the line has none: %j', (text) => expect(() => projectVersion(text)).toThrow(/project\(lanternquill VERSION/));
});
