import cmakeLists from '../../../backend/CMakeLists.txt?raw'

// The program's package version, set once in the backend's project(): the
// fake backend answers app_version with it, as the program does.
function readPackageVersion(text: string): string {
  const version = /^project\(veyra VERSION (\S+)/m.exec(text)?.[1]
  if (version === undefined) throw new Error('backend/CMakeLists.txt names no project(veyra VERSION …)')
  return version
}

export const PACKAGE_VERSION = readPackageVersion(cmakeLists)
