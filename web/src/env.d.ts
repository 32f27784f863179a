/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  readonly VITE_CONNECTIVITY_CHECK_ORIGIN?: string
  readonly VITE_LINK_DIRECTORY_ORIGIN?: string
  readonly VITE_PRODUCT_SITE_ORIGIN?: string
}
