// Records the page shares with the backend (camelCase JSON) and the page's own.

export interface AppSettings {
  systemProxyEnabled: boolean
  mode: string
  mixedPort: number
  controllerPort: number
  activeSubscriptionId: string
  selectedNodeName: string
  controllerSecret: string
}

export type SubscriptionStatus = 'idle' | 'updating' | 'active' | 'error'

export interface Subscription {
  id: string
  name: string
  url: string
  remark: string
  enabled: boolean
  status: SubscriptionStatus
  nodeCount: number
  lastUpdatedAt: string
  lastError: string
}

export interface PersistedState {
  subscriptions: Subscription[]
  settings: AppSettings
}

export interface AvailablePorts {
  mixedPort: number
  controllerPort: number
}

export interface NodeEntry {
  name: string
  type: string
  /** Whole milliseconds; null when no delay is known. */
  delay: number | null
  alive: boolean
  selected: boolean
  testing: boolean
}

export interface NodeLoadSummary {
  nodeCount: number
  aliveCount: number
  selectedName: string
}

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'latest' | 'error'

export interface UpdateCheckState {
  status: UpdateStatus
  currentVersion: string
  version: string
  body: string
  downloadUrl: string
  checked: boolean
  message: string
}

export type PageKey = 'start' | 'nodes' | 'subscriptions' | 'addresses' | 'about'

/** One platform of the provider directory; every field is text. */
export interface AddressEntry {
  name: string
  summary: string
  /** "" or "￥{amount}/月". */
  price: string
  /** "" or a text ending in "GB" in any letter case. */
  traffic: string
  /** An absolute http or https address. */
  url: string
}

/** How the core last ended on its own (`last_core_end`). */
export interface CoreEnd {
  /** The exit status; 128 + the signal's number when a signal ended it. */
  exitStatus: number
  /** The signal's name ("SIGKILL"), empty when the core exited. */
  signal: string
  /** The core's last line of output, bounded; empty when it wrote none. */
  lastLine: string
  /** The core was refused more memory than it may take. */
  outOfMemory: boolean
  memoryLimitMiB: number
}
