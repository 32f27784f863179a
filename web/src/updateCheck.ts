// The about page's update check and its download link.
import { openLink } from './lib/openLink'
import { productSiteUrl } from './lib/siteSettings'
import { invokeCommand, updateCheck } from './state'

/** The answer of check_update; the texts may be null. */
interface UpdateInfo {
  available: boolean
  currentVersion: string
  version?: string | null
  body?: string | null
  downloadUrl?: string | null
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** Runs one check against the release manifest; never rejects. */
export async function checkForUpdate(): Promise<void> {
  updateCheck.status = 'checking'
  updateCheck.message = '正在检查更新...'
  updateCheck.version = ''
  updateCheck.body = ''
  updateCheck.downloadUrl = ''
  try {
    const info = await invokeCommand<UpdateInfo>('check_update')
    updateCheck.checked = true
    updateCheck.currentVersion = text(info.currentVersion)
    updateCheck.version = text(info.version)
    updateCheck.body = text(info.body)
    updateCheck.downloadUrl = text(info.downloadUrl)
    if (info.available === true && updateCheck.version) {
      updateCheck.status = 'available'
      updateCheck.message = `发现新版本 ${updateCheck.version}。`
    } else {
      updateCheck.status = 'latest'
      updateCheck.message = `当前已是最新版本 ${updateCheck.currentVersion}。`
    }
  } catch {
    // The backend's own message is not shown: the row has its own text.
    updateCheck.checked = true
    updateCheck.status = 'error'
    updateCheck.message = '暂时无法检查更新，请稍后重试。'
  }
}

/** The newer release's download address, or the product's site when there is none. */
export function openDownloadPage(): Promise<void> {
  return openLink(updateCheck.downloadUrl || productSiteUrl)
}
