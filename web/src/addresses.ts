// The provider directory of the addresses page. Its fetch is not built yet;
// the page frame already calls it when the addresses page is entered.
export async function loadAddresses(_force = false): Promise<void> {}
