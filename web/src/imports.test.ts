// The page's modules import each other one way only: a circle makes what a
// module sees at load time depend on which of them was imported first.
import { describe, expect, it } from 'vitest'

const sources = import.meta.glob<string>(['./**/*.ts', './**/*.vue', '!./**/*.test.ts', '!./**/*.bench.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

function resolve(from: string, specifier: string): string | undefined {
  const parts = from.split('/').slice(0, -1)
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop()
    else if (part !== '.') parts.push(part)
  }
  const path = parts.join('/')
  return [path, `${path}.ts`, `${path}/index.ts`].find((candidate) => candidate in sources)
}

function importsOf(file: string): string[] {
  const text = sources[file] ?? ''
  const found = new Set<string>()
  for (const match of text.matchAll(
    /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+'(\.[^']+)'|import\(\s*'(\.[^']+)'\s*\)/g,
  )) {
    const target = resolve(file, (match[1] ?? match[2]) as string)
    if (target) found.add(target)
  }
  return [...found]
}

/** Every circle of imports, each as the files along it. */
function circles(): string[][] {
  const found: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const path: string[] = []
  const visit = (file: string): void => {
    state.set(file, 'open')
    path.push(file)
    for (const target of importsOf(file)) {
      if (state.get(target) === 'open') found.push([...path.slice(path.indexOf(target)), target])
      else if (!state.has(target)) visit(target)
    }
    path.pop()
    state.set(file, 'done')
  }
  for (const file of Object.keys(sources)) if (!state.has(file)) visit(file)
  return found
}

describe('module imports', () => {
  it('sees the modules and their imports', () => {
    expect(importsOf('./nodes.ts')).toContain('./state.ts')
    expect(importsOf('./App.vue')).toContain('./pages/NodesPage.vue')
  })

  it('form no circle', () => {
    expect(circles()).toEqual([])
  })
})
