import type { Component } from 'vue'
import { GitFork, Info, Link2, Power, Table2 } from 'lucide-vue-next'
import type { PageKey } from './types'

export interface PageEntry {
  key: PageKey
  label: string
  icon: Component
}

/** The five pages, in sidebar order; the label is also the header title. */
export const pageEntries: readonly PageEntry[] = [
  { key: 'start', label: '开始', icon: Power },
  { key: 'nodes', label: '节点', icon: GitFork },
  { key: 'subscriptions', label: '订阅', icon: Table2 },
  { key: 'addresses', label: '地址', icon: Link2 },
  { key: 'about', label: '关于', icon: Info },
]
