// The about page's update check. Not built yet; the page frame already calls
// it when the about page is entered and no check has run.
export async function checkForUpdate(): Promise<void> {}
